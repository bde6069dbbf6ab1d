// The editor: the system as a graph (React Flow), a side panel for the
// selected component (states, configuration), the connect dialog, and the
// plots along the bottom.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import {
  ReactFlow, ReactFlowProvider, Background, Controls, Handle, Position, useReactFlow,
} from '@xyflow/react';
import { Link } from './link.js';
import { layout, contextFrames, contextOf, nodeHeight, NODE_WIDTH } from './layout.js';
import { PlotPanel, PlotStore } from './PlotPanel.jsx';

const STATE_COLOURS = {
  ACTIVE: '#2e9d4f', INACTIVE: '#3a6fc4', ERROR: '#c8372d', CREATED: '#8a8a8a',
  UNREACHABLE: '#444', '-': '#8a8a8a',
};

function ComponentNode({ data, selected }) {
  const c = data.component;
  const ins = c.ports.filter((p) => p.kind === 'in');
  const outs = c.ports.filter((p) => p.kind !== 'in');
  const colour = STATE_COLOURS[c.state] ?? '#8a8a8a';
  return (
    <div className={`rtc ${selected ? 'selected' : ''}`} data-path={c.path} data-state={c.state}
         style={{ width: NODE_WIDTH, height: nodeHeight(c), borderColor: colour }}>
      <div className="rtc-head" style={{ background: colour }}>
        <span className="rtc-name">{c.name || c.path}</span>
        <span className="rtc-state">{c.state}{c.rate ? ` · ${c.rate} Hz` : ''}</span>
      </div>
      <div className="rtc-ports">
        <div className="rtc-col">
          {ins.map((p) => (
            <div key={p.name} className="port in" title={`${p.name}: ${p.dataType}`}>
              <Handle type="target" position={Position.Left} id={`in:${p.name}`}
                      className="handle in" data-port={p.name} />
              <span className="port-name">{p.name}</span>
              <span className="port-type">{shortType(p.dataType)}</span>
            </div>
          ))}
        </div>
        <div className="rtc-col right">
          {outs.map((p) => (
            <div key={p.name} className={`port ${p.kind}`} title={`${p.name}: ${p.dataType || 'service port'}`}>
              <span className="port-type">{shortType(p.dataType)}</span>
              <span className={`port-name ${p.plottable ? 'plottable' : ''}`} data-port={p.name}
                    onClick={(e) => { if (p.plottable) { e.stopPropagation(); data.onPlot(c.path, p.name); } }}>
                {p.name}{data.plotted.has(`${c.path}:${p.name}`) ? ' ●' : ''}
              </span>
              {p.kind === 'out' && (
                <Handle type="source" position={Position.Right} id={`out:${p.name}`}
                        className="handle out" data-port={p.name} />
              )}
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}

function ContextNode({ data }) {
  return <div className="context-frame" data-context={data.name}><span>{data.name}</span></div>;
}

const nodeTypes = { component: ComponentNode, context: ContextNode };

function shortType(type) {
  if (!type) return '';
  return type.replace(/^IDL:/, '').replace(/:1\.0$/, '').replace(/^RTC\//, '');
}

function portOf(system, path, name) {
  const c = system?.components.find((x) => x.path === path);
  return c?.ports.find((p) => p.name === name);
}

function label(path, port) {
  const name = path.slice(path.lastIndexOf('/') + 1).replace(/\.rtc$/, '');
  return port ? `${name}.${port}` : name;
}

// The connect dialog's fields and their defaults (the runtime's own).
const CONNECTION_FIELDS = [
  { key: 'subscription_type', choices: ['flush', 'new', 'periodic'], value: 'flush' },
  { key: 'dataflow_type', choices: ['push', 'pull'], value: 'push' },
  { key: 'publisher.push_policy', choices: ['all', 'fifo', 'skip', 'new'], value: 'all' },
  { key: 'publisher.skip_count', value: '0' },
  { key: 'publisher.push_rate', value: '', hint: 'Hz, for periodic' },
  { key: 'buffer.length', value: '8' },
  { key: 'buffer.write.full_policy', choices: ['overwrite', 'do_nothing', 'block'], value: 'overwrite' },
  { key: 'buffer.read.empty_policy', choices: ['readback', 'do_nothing', 'block'], value: 'readback' },
  { key: 'buffer.write.timeout', value: '1.0' },
  { key: 'buffer.read.timeout', value: '1.0' },
];

function ConnectDialog({ pending, onCancel, onConnect }) {
  const [values, setValues] = useState(() => Object.fromEntries(CONNECTION_FIELDS.map((f) => [f.key, f.value])));
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const submit = async (e) => {
    e.preventDefault();
    setBusy(true);
    try {
      await onConnect(values);
    } catch (err) {
      setError(err.message);
      setBusy(false);
    }
  };
  return (
    <div className="dialog-back">
      <form className="dialog" onSubmit={submit} data-testid="connect-dialog">
        <h3>Connect {label(pending.from.component, pending.from.port)} → {label(pending.to.component, pending.to.port)}</h3>
        <div className="muted">{pending.dataType}</div>
        <table>
          <tbody>
            {CONNECTION_FIELDS.map((f) => (
              <tr key={f.key}>
                <td><label htmlFor={`f-${f.key}`}>{f.key}</label></td>
                <td>
                  {f.choices ? (
                    <select id={`f-${f.key}`} name={f.key} value={values[f.key]}
                            onChange={(e) => setValues({ ...values, [f.key]: e.target.value })}>
                      {f.choices.map((c) => <option key={c}>{c}</option>)}
                    </select>
                  ) : (
                    <input id={`f-${f.key}`} name={f.key} value={values[f.key]} placeholder={f.hint ?? ''}
                           onChange={(e) => setValues({ ...values, [f.key]: e.target.value })} />
                  )}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
        {error && <div className="error" data-testid="connect-error">{error}</div>}
        <div className="buttons">
          <button type="button" onClick={onCancel}>Cancel</button>
          <button type="submit" disabled={busy} data-testid="connect-ok">Connect</button>
        </div>
      </form>
    </div>
  );
}

function ConfigValue({ component, set, name, value, request }) {
  const [text, setText] = useState(value);
  const [error, setError] = useState('');
  useEffect(() => { setText(value); }, [value]);
  const commit = async () => {
    if (text === value) return;
    try {
      await request('conf', { component, set, name, value: text });
      setError('');
    } catch (err) {
      setError(err.message);
    }
  };
  return (
    <tr>
      <td className="conf-name">{name}</td>
      <td>
        <input className={error ? 'bad' : ''} value={text} data-conf={`${set}.${name}`}
               onChange={(e) => setText(e.target.value)} onBlur={commit}
               onKeyDown={(e) => { if (e.key === 'Enter') commit(); if (e.key === 'Escape') { setText(value); setError(''); } }} />
        {error && <div className="error conf-error">{error}</div>}
      </td>
    </tr>
  );
}

function SidePanel({ component, request, onPlot, plotted }) {
  if (!component) return <div className="side muted">Select a component for its details; drag from an out-port (right) to an in-port (left) to connect; click an out-port's name to plot it.</div>;
  const conf = component.configuration ?? { sets: {}, active: '' };
  return (
    <div className="side" data-testid="side-panel">
      <h3>{component.name}</h3>
      <div className="muted">{component.path}</div>
      <div>type {component.type} · {component.state}{component.rate ? ` · ${component.rate} Hz` : ''}</div>
      {component.error && <div className="error">{component.error}</div>}
      <h4>Ports</h4>
      <ul className="port-list">
        {component.ports.map((p) => (
          <li key={p.name}>
            <b>{p.name}</b> {p.kind} {shortType(p.dataType)}{' '}
            {p.plottable && (
              <button className="small" onClick={() => onPlot(component.path, p.name)}>
                {plotted.has(`${component.path}:${p.name}`) ? 'unplot' : 'plot'}
              </button>
            )}
          </li>
        ))}
      </ul>
      <h4>Configuration</h4>
      {Object.keys(conf.sets).length === 0 && <div className="muted">none</div>}
      {Object.entries(conf.sets).map(([id, values]) => (
        <div key={id} className="conf-set">
          <div className="conf-set-head">
            <b>{id}</b>{id === conf.active ? ' (active)' : (
              <button className="small" onClick={() => request('activateSet', { component: component.path, set: id })}>activate</button>
            )}
          </div>
          <table><tbody>
            {Object.entries(values).map(([name, value]) => (
              <ConfigValue key={name} component={component.path} set={id} name={name} value={value} request={request} />
            ))}
          </tbody></table>
        </div>
      ))}
    </div>
  );
}

function Editor() {
  const linkRef = useRef(null);
  const plotStore = useMemo(() => new PlotStore(), []);
  const [system, setSystem] = useState(null);
  const [status, setStatus] = useState('connecting');
  const [selected, setSelected] = useState(new Set());
  const [selectedEdge, setSelectedEdge] = useState(null);
  const [hover, setHover] = useState(null);
  const [pending, setPending] = useState(null);
  const [messages, setMessages] = useState([]);
  const [plotted, setPlotted] = useState(new Set());
  const positions = useRef(new Map());
  const frozen = useRef(false);
  const fileInput = useRef(null);

  const say = useCallback((text, kind = 'info') => {
    const id = Math.random();
    setMessages((m) => [...m.slice(-4), { id, text, kind }]);
    setTimeout(() => setMessages((m) => m.filter((x) => x.id !== id)), kind === 'error' ? 12000 : 5000);
  }, []);

  useEffect(() => {
    const link = new Link({
      onSystem: (s) => { if (!frozen.current) setSystem(s); },
      onPlot: (ports) => plotStore.add(ports),
      onStatus: setStatus,
    });
    linkRef.current = link;
    // For the browser tests: what the page holds, and a system of their own.
    window.__rtmWeb = {
      system: () => systemRef.current,
      plot: (key) => plotStore.series(key),
      showSystem: (s) => { frozen.current = true; setSystem(s); },
    };
  }, [plotStore]);
  const systemRef = useRef(null);
  systemRef.current = system;

  const request = useCallback(async (op, args) => {
    try {
      return await linkRef.current.request(op, args);
    } catch (err) {
      if (op !== 'conf') say(err.message, 'error');
      throw err;
    }
  }, [say]);

  // The boxes: laid out again only when components come or go.
  const structure = system ? system.components.map((c) => c.path + '#' + c.ports.length).join('|') : '';
  useEffect(() => {
    if (!system) return;
    const known = system.components.every((c) => positions.current.has(c.path));
    if (!known) positions.current = layout(system.components, system.connections);
  }, [structure]); // eslint-disable-line react-hooks/exhaustive-deps

  // The whole system in view whenever components come or go, and whenever
  // the pane changes size (the plots take or give back room).
  const { fitView } = useReactFlow();
  const graphBox = useRef(null);
  useEffect(() => {
    if (!structure) return undefined;
    let timer = setTimeout(() => fitView({ padding: 0.1, duration: 0 }), 100);
    const observer = new ResizeObserver(() => {
      clearTimeout(timer);
      timer = setTimeout(() => fitView({ padding: 0.1, duration: 0 }), 100);
    });
    observer.observe(graphBox.current);
    return () => { clearTimeout(timer); observer.disconnect(); };
  }, [structure, fitView]);

  const onPlot = useCallback((path, port) => {
    const key = `${path}:${port}`;
    setPlotted((old) => {
      const next = new Set(old);
      if (next.has(key)) {
        next.delete(key);
        plotStore.remove(key);
        linkRef.current.request('unplot', { component: path, port }).catch(() => {});
      } else {
        next.add(key);
        linkRef.current.request('plot', { component: path, port }).catch((err) => {
          say(err.message, 'error');
          setPlotted((o) => { const n = new Set(o); n.delete(key); return n; });
        });
      }
      return next;
    });
  }, [plotStore, say]);

  const nodes = useMemo(() => {
    if (!system) return [];
    if (!system.components.every((c) => positions.current.has(c.path)))
      positions.current = layout(system.components, system.connections);
    const out = [];
    for (const [name, f] of contextFrames(system.components, positions.current))
      out.push({
        id: `ctx:${name}`, type: 'context', position: { x: f.x0 - 16, y: f.y0 - 30 },
        data: { name }, selectable: false, draggable: false, zIndex: -1,
        width: f.x1 - f.x0 + 32, height: f.y1 - f.y0 + 46,
      });
    for (const c of system.components)
      out.push({
        // Sizes known here, so the view fits before the boxes are measured.
        id: c.path, type: 'component', position: positions.current.get(c.path),
        width: NODE_WIDTH, height: nodeHeight(c),
        data: { component: c, onPlot, plotted }, selected: selected.has(c.path), deletable: false,
      });
    return out;
  }, [system, selected, onPlot, plotted, structure]); // eslint-disable-line react-hooks/exhaustive-deps

  const edges = useMemo(() => {
    if (!system) return [];
    return system.connections.map((link) => ({
      id: link.id, source: link.from.component, sourceHandle: `out:${link.from.port}`,
      target: link.to.component, targetHandle: `in:${link.to.port}`, data: link,
      selected: selectedEdge === link.id, className: selectedEdge === link.id ? 'picked' : '',
      animated: (link.properties['dataport.subscription_type'] ?? 'flush') !== 'flush',
    }));
  }, [system, selectedEdge]);

  const onNodesChange = useCallback((changes) => {
    let sel = null;
    for (const ch of changes) {
      if (ch.type === 'position' && ch.position) {
        positions.current.set(ch.id, ch.position);
        setSystem((s) => (s ? { ...s } : s));
      }
      if (ch.type === 'select' && !ch.id.startsWith('ctx:')) {
        sel = sel ?? new Set(selected);
        if (ch.selected) sel.add(ch.id); else sel.delete(ch.id);
      }
    }
    if (sel) setSelected(sel);
  }, [selected]);

  const onEdgesChange = useCallback((changes) => {
    for (const ch of changes)
      if (ch.type === 'select') setSelectedEdge((old) => (ch.selected ? ch.id : old === ch.id ? null : old));
  }, []);

  const onConnect = useCallback((params) => {
    const fromPort = params.sourceHandle.slice(4), toPort = params.targetHandle.slice(3);
    const from = portOf(system, params.source, fromPort), to = portOf(system, params.target, toPort);
    const what = `cannot connect ${label(params.source, fromPort)} and ${label(params.target, toPort)}`;
    if (!from || !to) return say(`${what}: the port is gone`, 'error');
    // Refused here, before anything is sent.
    if (from.dataType !== to.dataType)
      return say(`${what}: data types differ: ${label(params.source, fromPort)} carries ${from.dataType}, ${label(params.target, toPort)} carries ${to.dataType}`, 'error');
    setPending({ from: { component: params.source, port: fromPort }, to: { component: params.target, port: toPort }, dataType: from.dataType });
  }, [system, say]);

  const connect = async (values) => {
    const properties = {};
    for (const [k, v] of Object.entries(values)) if (v !== '') properties[k] = v;
    if (properties.subscription_type !== 'periodic') delete properties['publisher.push_rate'];
    await linkRef.current.request('connect', { from: pending.from, to: pending.to, properties });
    say(`connected ${label(pending.from.component, pending.from.port)} → ${label(pending.to.component, pending.to.port)}`);
    setPending(null);
  };

  const disconnect = useCallback(async (ids) => {
    for (const id of ids) {
      const link = system?.connections.find((c) => c.id === id);
      if (!link) continue;
      await request('disconnect', { component: link.from.component, port: link.from.port, id }).catch(() => {});
    }
    setSelectedEdge(null);
  }, [system, request]);

  const control = async (verb) => {
    const targets = [...selected];
    if (verb === 'exit' && !window.confirm(`End ${targets.map((p) => label(p)).join(', ')}?`)) return;
    await Promise.allSettled(targets.map((path) => request(verb, { component: path })));
  };

  const save = async () => {
    const file = await request('save');
    const blob = new Blob([JSON.stringify(file, null, 2) + '\n'], { type: 'application/json' });
    const a = document.createElement('a');
    a.href = URL.createObjectURL(blob);
    a.download = 'system.json';
    document.body.appendChild(a);
    a.click();
    a.remove();
    say(`saved ${file.components.length} components, ${file.connections.length} connections`);
  };

  const restore = async (event) => {
    const file = event.target.files?.[0];
    event.target.value = '';
    if (!file) return;
    let parsed;
    try {
      parsed = JSON.parse(await file.text());
    } catch (err) {
      return say(`${file.name} is not JSON: ${err.message}`, 'error');
    }
    let result;
    try {
      result = await request('restore', { system: parsed });
    } catch (err) {
      result = { done: [], failed: [err.message] };
    }
    if (result.failed.length) say(`restore: ${result.failed.join('; ')}`, 'error');
    else say(`restored ${file.name}: ${result.done.length} steps`);
    window.__rtmWeb.lastRestore = result;
  };

  useEffect(() => {
    const onKey = (e) => {
      if ((e.key === 'Delete' || e.key === 'Backspace') && selectedEdge && !['INPUT', 'SELECT', 'TEXTAREA'].includes(document.activeElement?.tagName))
        disconnect([selectedEdge]);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [selectedEdge, disconnect]);

  const focus = system?.components.find((c) => selected.has(c.path));
  const contexts = system?.contexts ?? [];

  return (
    <div className="app">
      <header>
        <b>rtm-web</b>
        <span className={`status ${status}`} data-testid="status">{status}</span>
        <span className="muted">naming service {system?.nameServer} · {system?.components.length ?? 0} components · {system?.connections.length ?? 0} connections · {contexts.length} contexts</span>
        <span className="grow" />
        <span className="muted">{selected.size} selected</span>
        {['activate', 'deactivate', 'reset', 'exit'].map((verb) => (
          <button key={verb} disabled={!selected.size} onClick={() => control(verb)} data-testid={`do-${verb}`}>{verb}</button>
        ))}
        <button disabled={!selectedEdge} onClick={() => disconnect([selectedEdge])} data-testid="do-disconnect">disconnect</button>
        <button onClick={save} data-testid="do-save">save…</button>
        <button onClick={() => fileInput.current.click()} data-testid="do-restore">restore…</button>
        <input ref={fileInput} type="file" accept=".json,application/json" style={{ display: 'none' }} onChange={restore} data-testid="restore-file" />
      </header>
      {system?.error && <div className="banner error">{system.error}</div>}
      <div className="main">
        <div className="graph" data-testid="graph" ref={graphBox}>
          <ReactFlow nodes={nodes} edges={edges} nodeTypes={nodeTypes}
                     onNodesChange={onNodesChange} onEdgesChange={onEdgesChange} onConnect={onConnect}
                     onEdgeMouseEnter={(e, edge) => setHover({ x: e.clientX, y: e.clientY, link: edge.data })}
                     onEdgeMouseLeave={() => setHover(null)}
                     onPaneClick={() => { setSelected(new Set()); setSelectedEdge(null); }}
                     deleteKeyCode={null} multiSelectionKeyCode={['Shift', 'Meta', 'Control']}
                     fitView fitViewOptions={{ padding: 0.15 }} minZoom={0.1} onlyRenderVisibleElements={false}
                     proOptions={{ hideAttribution: true }}>
            <Background gap={24} />
            <Controls />
          </ReactFlow>
          {hover && (
            <div className="tooltip" style={{ left: hover.x + 12, top: hover.y + 12 }} data-testid="edge-tooltip">
              <b>{label(hover.link.from.component, hover.link.from.port)} → {label(hover.link.to.component, hover.link.to.port)}</b>
              <div className="muted">{hover.link.id}</div>
              <table><tbody>
                {Object.entries(hover.link.properties).map(([k, v]) => <tr key={k}><td>{k}</td><td>{v}</td></tr>)}
              </tbody></table>
            </div>
          )}
        </div>
        <SidePanel component={focus} request={request} onPlot={onPlot} plotted={plotted} />
      </div>
      <PlotPanel store={plotStore} plotted={plotted} onClose={(key) => { const i = key.lastIndexOf(':'); onPlot(key.slice(0, i), key.slice(i + 1)); }} />
      <div className="messages">
        {messages.map((m) => <div key={m.id} className={`message ${m.kind}`} data-testid={`message-${m.kind}`}>{m.text}</div>)}
      </div>
      {pending && <ConnectDialog pending={pending} onCancel={() => setPending(null)} onConnect={connect} />}
    </div>
  );
}

export default function App() {
  return <ReactFlowProvider><Editor /></ReactFlowProvider>;
}

export { contextOf };
