// Chromium's developer tools frontend, run as a page of the engine's: its
// WebSocket to the inspected page (one whose address names |host|) becomes a
// socket that sends through the binding |key| and hears what the backend
// hands to the global |deliver|. Only the frontend's own top document
// (|origin|) gets it.
(key, origin, host, deliver) => {
  const g = globalThis;
  const send = g[key];
  if (typeof send !== 'function') return;
  try { delete g[key]; } catch (e) {}
  if (location.origin !== origin || g !== g.top) return;
  const Native = g.WebSocket;
  let current = null;
  class ToolsSocket extends EventTarget {
    constructor(url, protocols) {
      if (String(url).indexOf('//' + host + '/') < 0) return new Native(url, protocols);
      super();
      this.url = String(url); this.readyState = 0; this.protocol = ''; this.extensions = '';
      this.bufferedAmount = 0; this.binaryType = 'blob';
      current = this;
      setTimeout(() => {
        if (this.readyState !== 0) return;
        this.readyState = 1;
        this.dispatchEvent(new Event('open'));
      }, 0);
    }
    send(message) { if (this.readyState === 1 && current === this) send(String(message)); }
    close() {
      if (this.readyState >= 2) return;
      this.readyState = 3;
      if (current === this) current = null;
      this.dispatchEvent(new CloseEvent('close', {code: 1000, wasClean: true}));
    }
  }
  for (const type of ['open', 'message', 'close', 'error']) {
    const slot = Symbol(type);
    Object.defineProperty(ToolsSocket.prototype, 'on' + type, {
      get() { return this[slot] || null; },
      set(f) {
        if (this[slot]) this.removeEventListener(type, this[slot]);
        this[slot] = typeof f === 'function' ? f : null;
        if (this[slot]) this.addEventListener(type, this[slot]);
      }});
  }
  Object.assign(ToolsSocket, {CONNECTING: 0, OPEN: 1, CLOSING: 2, CLOSED: 3});
  g.WebSocket = ToolsSocket;
  Object.defineProperty(g, deliver, {value: (m) => {
    if (current && current.readyState === 1) current.dispatchEvent(new MessageEvent('message', {data: m}));
  }});
}
