// The page's one WebSocket to rtm-web: the system and plot points come
// pushed; requests are answered by id. Reconnects after a drop.
export class Link {
  constructor({ onSystem, onPlot, onStatus }) {
    this.onSystem = onSystem;
    this.onPlot = onPlot;
    this.onStatus = onStatus;
    this.pending = new Map();
    this.nextId = 1;
    this.plots = new Set();
    this.open();
  }

  open() {
    const scheme = location.protocol === 'https:' ? 'wss' : 'ws';
    const ws = new WebSocket(`${scheme}://${location.host}/ws`);
    this.ws = ws;
    ws.onopen = () => {
      this.onStatus('connected');
      // Plots survive a reconnect.
      for (const key of this.plots) {
        const [component, port] = splitKey(key);
        this.send({ op: 'plot', component, port });
      }
    };
    ws.onmessage = (event) => {
      const message = JSON.parse(event.data);
      if (message.type === 'system') this.onSystem(message);
      else if (message.type === 'plot') this.onPlot(message.ports);
      else if (message.type === 'reply') {
        const waiting = this.pending.get(message.seq);
        if (!waiting) return;
        this.pending.delete(message.seq);
        if (message.ok) waiting.resolve(message.result ?? {});
        else waiting.reject(new Error(message.error));
      }
    };
    ws.onclose = () => {
      this.onStatus('disconnected');
      for (const waiting of this.pending.values()) waiting.reject(new Error('rtm-web went away'));
      this.pending.clear();
      setTimeout(() => this.open(), 1000);
    };
  }

  send(message) {
    const id = this.nextId++;
    const promise = new Promise((resolve, reject) => this.pending.set(id, { resolve, reject }));
    if (this.ws.readyState === WebSocket.OPEN) this.ws.send(JSON.stringify({ ...message, seq: id }));
    else {
      this.pending.delete(id);
      return Promise.reject(new Error('not connected to rtm-web'));
    }
    return promise;
  }

  request(op, args = {}) {
    if (op === 'plot') this.plots.add(`${args.component}:${args.port}`);
    if (op === 'unplot') this.plots.delete(`${args.component}:${args.port}`);
    return this.send({ op, ...args });
  }
}

// "host.host_cxt/Comp0.rtc:port" -> [path, port]
export function splitKey(key) {
  const at = key.lastIndexOf(':');
  return [key.slice(0, at), key.slice(at + 1)];
}
