// The page-side half of the bridge. Each function the render side put on the
// global object becomes a read-only global that hands its arguments to the
// backend's binding (|key|). Calls reach the render side later, so a call with
// too few arguments throws here, at once, what the render side would throw
// (|functions|: [name, [text for 0 arguments, for 1, ...]]). The binding
// itself is taken off the global before the page's own script runs.
(key, functions) => {
  const g = globalThis;
  const send = g[key];
  if (typeof send !== 'function') return;
  try { delete g[key]; } catch (e) {}
  if (g[key]) try { Object.defineProperty(g, key, {value: undefined}); } catch (e) {}
  const stringify = JSON.stringify, isFinite = Number.isFinite, toText = String, Err = Error;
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
      send(stringify([name, args]));
    };
    Object.defineProperty(g, name, {value: fn, writable: false, enumerable: false, configurable: false});
  }
}
