// The page-side half of the bridge. Each function the render side put on the
// global object becomes a read-only global that hands its arguments to the
// backend's binding (|key|). Calls reach the render side later, so a call with
// too few arguments throws here, at once, what the render side would throw
// (|functions|: [name, [text for 0 arguments, for 1, ...]]). The binding
// itself is taken off the global before the page's own script runs.
// Each document may send |budget.calls| calls and |budget.bytes| bytes at
// once, filled again in |budget.refillMs|: the rest is dropped here, before it
// enters the pipe, where it would hold back every other page's events. A burst
// of drops is told once, as a payload JSON.stringify cannot make
// (|budget.dropPrefix| and how many were dropped since the last one).
(key, functions, budget) => {
  const g = globalThis;
  const send = g[key];
  if (typeof send !== 'function') return;
  try { delete g[key]; } catch (e) {}
  if (g[key]) try { Object.defineProperty(g, key, {value: undefined}); } catch (e) {}
  const stringify = JSON.stringify, isFinite = Number.isFinite, toText = String, Err = Error;
  const now = g.performance.now.bind(g.performance), min = Math.min;
  const maxCalls = budget.calls, maxBytes = budget.bytes, refillMs = budget.refillMs;
  const dropPrefix = budget.dropPrefix;
  let calls = maxCalls, bytes = maxBytes, filled = now(), dropped = 0, droppedAt = -Infinity;
  const admit = (size) => {
    const t = now(), refill = (t - filled) / refillMs;
    filled = t;
    calls = min(maxCalls, calls + refill * maxCalls);
    bytes = min(maxBytes, bytes + refill * maxBytes);
    // One call of any size goes when nothing was sent for a while.
    if (calls >= 1 && (bytes >= size || bytes >= maxBytes)) {
      calls -= 1;
      bytes -= size;
      return true;
    }
    ++dropped;
    if (t - droppedAt > 1000) { send(dropPrefix + dropped); dropped = 0; }
    droppedAt = t;
    return false;
  };
  const encode = (v) => {
    if (v === undefined) return ['u'];
    if (v === null) return ['n'];
    if (typeof v === 'boolean') return ['b', v];
    if (typeof v === 'number') return isFinite(v) ? ['d', v] : ['x', toText(v)];
    if (typeof v === 'string') return ['s', v];
    try { return ['s', toText(v)]; } catch (e) { return ['u']; }
  };
  for (const [name, tooFew] of functions) {
    if (Object.getOwnPropertyDescriptor(g, name)) continue;
    const fn = function() {
      if (arguments.length < tooFew.length) throw new Err(tooFew[arguments.length]);
      const args = [];
      for (let i = 0; i < arguments.length; ++i) args[i] = encode(arguments[i]);
      const payload = stringify([name, args]);
      if (admit(payload.length)) send(payload);
    };
    Object.defineProperty(g, name, {value: fn, writable: false, enumerable: false, configurable: false});
  }
}
