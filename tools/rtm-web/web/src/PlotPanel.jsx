// Live plots of out-ports: one chart per port, one line per element, the
// last N seconds; pausing freezes the charts while points keep coming in.
import { useEffect, useRef, useState } from 'react';
import uPlot from 'uplot';

const COLOURS = ['#1f77b4', '#ff7f0e', '#2ca02c', '#d62728', '#9467bd', '#8c564b', '#e377c2',
  '#7f7f7f', '#bcbd22', '#17becf', '#393b79', '#637939', '#8c6d31', '#843c39'];

export class PlotStore {
  constructor() {
    this.ports = new Map();
    this.keep = 60; // seconds held, whatever the window shows
  }

  add(ports) {
    for (const [key, item] of Object.entries(ports)) {
      let p = this.ports.get(key);
      if (!p) {
        p = { label: item.label, names: [], t: [], v: [] };
        this.ports.set(key, p);
      }
      p.rate = item.rate;
      p.intervalStd = item.intervalStd;
      p.ended = item.ended;
      if (item.names.length) p.names = item.names;
      for (let i = 0; i < item.t.length; ++i) {
        const row = item.v[i];
        while (p.v.length < row.length) p.v.push(new Array(p.t.length).fill(null));
        p.t.push(item.t[i]);
        for (let k = 0; k < p.v.length; ++k) p.v[k].push(k < row.length ? row[k] : null);
      }
      const last = p.t.length ? p.t[p.t.length - 1] : 0;
      let drop = 0;
      while (drop < p.t.length && p.t[drop] < last - this.keep) ++drop;
      if (drop) {
        p.t.splice(0, drop);
        for (const col of p.v) col.splice(0, drop);
      }
    }
  }

  remove(key) { this.ports.delete(key); }

  series(key) {
    const p = this.ports.get(key);
    return p ? { label: p.label, names: p.names, t: p.t.slice(), v: p.v.map((c) => c.slice()), rate: p.rate } : null;
  }
}

function Chart({ store, plotKey, seconds, paused, onClose }) {
  const box = useRef(null);
  const chart = useRef(null);
  const [info, setInfo] = useState({ label: plotKey, rate: 0 });
  useEffect(() => {
    const draw = () => {
      const p = store.ports.get(plotKey);
      if (!p) return;
      setInfo({ label: p.label, rate: p.rate, std: p.intervalStd, ended: p.ended, n: p.t.length });
      if (paused || !p.t.length) return;
      const width = box.current.clientWidth || 400;
      if (!chart.current || chart.current.series.length !== p.v.length + 1) {
        chart.current?.destroy();
        chart.current = new uPlot({
          width, height: 180,
          legend: { live: false },
          cursor: { drag: { x: false, y: false } },
          scales: { x: { time: true } },
          series: [{}, ...p.v.map((_, k) => ({ label: p.names[k] ?? `${k}`, stroke: COLOURS[k % COLOURS.length], width: 1, points: { show: false } }))],
          axes: [{}, { size: 60 }],
        }, [[], ...p.v.map(() => [])], box.current);
      }
      const last = p.t[p.t.length - 1];
      let first = 0;
      while (first < p.t.length && p.t[first] < last - seconds) ++first;
      chart.current.setData([p.t.slice(first), ...p.v.map((c) => c.slice(first))]);
    };
    draw();
    const timer = setInterval(draw, 200);
    return () => clearInterval(timer);
  }, [store, plotKey, seconds, paused]);
  useEffect(() => () => { chart.current?.destroy(); chart.current = null; }, []);
  return (
    <div className="chart" data-plot={plotKey}>
      <div className="chart-head">
        <b>{info.label}</b>
        <span className="rate" data-testid="plot-rate">{info.ended ? 'ended' : info.rate ? `${info.rate.toFixed(2)} Hz` : 'no samples'}</span>
        {info.std !== undefined && info.rate ? <span className="muted">interval std {info.std.toFixed(3)} ms</span> : null}
        <span className="grow" />
        <button className="small" onClick={() => onClose(plotKey)}>×</button>
      </div>
      <div ref={box} className="chart-body" />
    </div>
  );
}

export function PlotPanel({ store, plotted, onClose }) {
  const [seconds, setSeconds] = useState(10);
  const [paused, setPaused] = useState(false);
  if (!plotted.size) return null;
  return (
    <div className="plots" data-testid="plots">
      <div className="plots-head">
        <b>Plots</b>
        <label>last <input type="number" min="1" max="60" value={seconds} onChange={(e) => setSeconds(Math.max(1, Math.min(60, Number(e.target.value) || 10)))} /> s</label>
        <button onClick={() => setPaused(!paused)} data-testid="plot-pause">{paused ? 'resume' : 'pause'}</button>
      </div>
      <div className="plots-body">
        {[...plotted].map((key) => <Chart key={key} store={store} plotKey={key} seconds={seconds} paused={paused} onClose={onClose} />)}
      </div>
    </div>
  );
}
