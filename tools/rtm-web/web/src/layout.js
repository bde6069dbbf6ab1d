// Where the boxes go: left to right along the data flow (dagre), each
// naming context a frame around its components.
import dagre from '@dagrejs/dagre';

export const NODE_WIDTH = 230;
const HEADER = 46;
const ROW = 22;

export function nodeHeight(component) {
  const ins = component.ports.filter((p) => p.kind === 'in').length;
  const outs = component.ports.filter((p) => p.kind !== 'in').length;
  return HEADER + Math.max(ins, outs, 1) * ROW + 8;
}

export function contextOf(path) {
  const slash = path.lastIndexOf('/');
  return slash < 0 ? '' : path.slice(0, slash + 1);
}

// Each context is laid out on its own (its components and the connections
// among them), and the contexts stacked top to bottom: a context's frame
// holds only its own boxes, and a graph of many contexts stays quick to
// lay out (one graph of them all takes several times as long).
export function layout(components, connections) {
  const groups = new Map();
  for (const c of components) {
    const ctx = contextOf(c.path);
    if (!groups.has(ctx)) groups.set(ctx, []);
    groups.get(ctx).push(c);
  }
  const positions = new Map();
  let top = 40;
  for (const [, members] of [...groups.entries()].sort(([a], [b]) => a.localeCompare(b))) {
    const g = new dagre.graphlib.Graph();
    g.setGraph({ rankdir: 'LR', nodesep: 30, ranksep: 110, marginx: 30, marginy: 0 });
    g.setDefaultEdgeLabel(() => ({}));
    for (const c of members) g.setNode(c.path, { width: NODE_WIDTH, height: nodeHeight(c) });
    for (const link of connections)
      if (g.hasNode(link.from.component) && g.hasNode(link.to.component) && link.from.component !== link.to.component)
        g.setEdge(link.from.component, link.to.component);
    dagre.layout(g);
    let height = g.graph().height ?? 0;
    if (height > 1.5 * (g.graph().width ?? 0) && members.length > 3) {
      // Few connections inside: a column of boxes becomes a grid, in the
      // order the layout gave them.
      const order = [...members].sort((a, b) => (g.node(a.path).x - g.node(b.path).x) || (g.node(a.path).y - g.node(b.path).y));
      const columns = Math.ceil(Math.sqrt(members.length));
      const rowHeight = Math.max(...members.map(nodeHeight)) + 30;
      order.forEach((c, i) => positions.set(c.path, { x: 30 + (i % columns) * (NODE_WIDTH + 110), y: top + Math.floor(i / columns) * rowHeight }));
      height = Math.ceil(members.length / columns) * rowHeight - 30;
    } else {
      for (const c of members) {
        const n = g.node(c.path);
        positions.set(c.path, { x: n.x - n.width / 2, y: top + n.y - n.height / 2 });
      }
    }
    top += height + 80;
  }
  return positions;
}

// The frame of each context: around its components, with room for its name.
export function contextFrames(components, positions) {
  const frames = new Map();
  for (const c of components) {
    const ctx = contextOf(c.path);
    if (!ctx) continue;
    const p = positions.get(c.path);
    if (!p) continue;
    const h = nodeHeight(c);
    const f = frames.get(ctx) ?? { x0: Infinity, y0: Infinity, x1: -Infinity, y1: -Infinity };
    f.x0 = Math.min(f.x0, p.x);
    f.y0 = Math.min(f.y0, p.y);
    f.x1 = Math.max(f.x1, p.x + NODE_WIDTH);
    f.y1 = Math.max(f.y1, p.y + h);
    frames.set(ctx, f);
  }
  return frames;
}
