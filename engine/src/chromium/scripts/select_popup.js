// Drop-down selects: Chromium's own list would open where no frame shows it,
// so it is kept from opening and the backend shows one in its place. Runs in
// the helper's world; |post| sends a report to the backend. The backend paints,
// chooses and closes through the frozen global kqSelect.
(post) => {
  const isDropDown = (el) => el instanceof HTMLSelectElement && !el.multiple && el.size <= 1 &&
      !el.matches(':disabled') && getComputedStyle(el).appearance !== 'base-select';
  const opaque = (c) => !!c && c !== 'transparent' && !/^rgba\(.*,\s*0\)$/.test(c);
  const fontOf = (cs, px, bold) =>
      cs.fontStyle + ' ' + (bold ? 'bold' : cs.fontWeight) + ' ' + px + 'px ' + cs.fontFamily;
  // Where this frame's viewport lies in the top one; null when a frame on
  // the way is not ours to read.
  const frameOffset = () => {
    let x = 0, y = 0, w = window;
    try {
      while (w !== w.top) {
        const fe = w.frameElement;
        if (!fe) return null;
        const r = fe.getBoundingClientRect(), s = w.parent.getComputedStyle(fe);
        x += r.left + fe.clientLeft + (parseFloat(s.paddingLeft) || 0);
        y += r.top + fe.clientTop + (parseFloat(s.paddingTop) || 0);
        w = w.parent;
      }
    } catch (e) { return null; }
    return {x, y};
  };
  // Each option keeps its number while the list shows, however the options change round it.
  const keys = new WeakMap();
  let nextKey = 0;
  const keyOf = (opt) => {
    let k = keys.get(opt);
    if (!k) keys.set(opt, k = ++nextKey);
    return k;
  };
  // The open list: its select, and the options as each report of it told them
  // (the backend draws and chooses from the one it has, which may be older).
  let shown = null, nextId = 0, watcher = null;
  const kKeptViews = 8;
  const describe = (el) => {
    const off = frameOffset();
    if (!off) return null;
    const cs = getComputedStyle(el), size = parseFloat(cs.fontSize) || 13;
    const measure = new OffscreenCanvas(1, 1).getContext('2d');
    const rows = [], looks = [];
    let group = null, widest = 0;
    for (const opt of el.options) {
      const g = opt.parentElement instanceof HTMLOptGroupElement ? opt.parentElement : null;
      if (opt.hidden || (g && g.hidden)) continue;
      if (g && g !== group) {
        measure.font = fontOf(cs, size, true);
        rows.push({t: g.label, g: true, d: true, o: -1});
        looks.push({fg: getComputedStyle(g).color, bg: null});
        widest = Math.max(widest, measure.measureText(g.label).width);
      }
      group = g;
      const os = getComputedStyle(opt);
      measure.font = fontOf(cs, size, false);
      rows.push({t: opt.label, d: opt.disabled || !!(g && g.disabled), i: !!g, o: opt.index, k: keyOf(opt)});
      looks.push({fg: os.color, bg: opaque(os.backgroundColor) ? os.backgroundColor : null});
      widest = Math.max(widest, measure.measureText(opt.label).width + (g ? 8 : 0));
    }
    if (!rows.length) return null;
    const r = el.getBoundingClientRect();
    return {el, rows, looks, cs, size, color: cs.color, background: cs.backgroundColor, options: [...el.options],
            report: {t: 'select', rows, selected: el.selectedIndex, x: r.left + off.x, y: r.top + off.y,
                     w: r.width, h: r.height, fontSize: size, textWidth: widest}};
  };
  const stopWatching = () => {
    if (watcher) watcher.disconnect();
    watcher = null;
    removeEventListener('scroll', lost, true);
    if (shown) shown.el.removeEventListener('blur', lost);
  };
  const finish = () => { stopWatching(); shown = null; };
  // The select went away, moved or lost the focus: the list closes.
  function lost() {
    if (!shown) return;
    const id = shown.id;
    finish();
    post({t: 'selectclose', id});
  }
  const show = (d) => {
    finish();
    shown = {el: d.el, id: ++nextId, rev: 0, views: new Map([[0, d]])};
    d.report.id = shown.id;
    d.report.rev = 0;
    watcher = new MutationObserver((records) => {
      if (!shown) return;
      const el = shown.el;
      if (!el.isConnected || !isDropDown(el)) return lost();
      // Options that change are shown as they are now: the same list, told again.
      if (records.some((m) => el.contains(m.target))) {
        const again = describe(el);
        if (!again) return lost();
        again.report.id = shown.id;
        again.report.rev = ++shown.rev;
        shown.views.set(again.report.rev, again);
        if (shown.views.size > kKeptViews) shown.views.delete(shown.views.keys().next().value);
        post(again.report);
      }
    });
    watcher.observe(document, {childList: true, subtree: true, attributes: true, characterData: true});
    addEventListener('scroll', lost, true);
    d.el.addEventListener('blur', lost);
    post(d.report);
  };
  const openFrom = (e, el) => {
    if (!e.isTrusted || e.defaultPrevented || !isDropDown(el)) return;
    const d = describe(el);
    if (!d) return;
    e.preventDefault();
    el.focus({preventScroll: true});
    show(d);
  };
  addEventListener('mousedown', (e) => {
    const el = e.button === 0 && e.target instanceof Element ? e.target.closest('select') : null;
    if (el) openFrom(e, el);
  }, true);
  addEventListener('keydown', (e) => {
    if ((e.key === 'F4' && !e.altKey) || (e.altKey && (e.key === 'ArrowDown' || e.key === 'ArrowUp')))
      openFrom(e, e.target);
  }, true);
  addEventListener('keypress', (e) => {
    const code = e.charCode || e.keyCode;
    if (e.key === ' ' || e.key === 'Enter' || code === 32 || code === 13) openFrom(e, e.target);
  }, true);
  // The view of the list the backend has; null when the list is gone, ''
  // when the backend's is older than those kept (a newer report is on its way).
  const viewOf = (q) => !shown || q.id !== shown.id ? null : shown.views.get(q.rev) || '';
  const paint = (q) => {
    const v = viewOf(q);
    if (!v) return v;
    const w = q.width, h = q.height, b = q.border, inner = w - 2 * b - q.scrollbar;
    const c = new OffscreenCanvas(w, h).getContext('2d');
    c.fillStyle = 'rgb(118,118,118)';
    c.fillRect(0, 0, w, h);
    c.fillStyle = 'rgb(255,255,255)';
    c.fillRect(b, b, w - 2 * b, h - 2 * b);
    if (opaque(v.background)) {
      c.fillStyle = v.background;
      c.fillRect(b, b, w - 2 * b, h - 2 * b);
    }
    c.save();
    c.beginPath();
    c.rect(b, b, w - 2 * b, h - 2 * b);
    c.clip();
    c.textBaseline = 'middle';
    for (let k = 0; k < q.count; ++k) {
      const i = q.first + k, row = v.rows[i], look = v.looks[i];
      if (!row) break;
      const top = b + k * q.rowHeight, lit = i === q.highlight;
      const bg = lit ? 'rgb(30,144,255)' : look.bg;
      if (bg) {
        c.fillStyle = bg;
        c.fillRect(b, top, inner, q.rowHeight);
      }
      c.fillStyle = lit ? 'rgb(255,255,255)' : row.d && !row.g ? 'rgb(128,128,128)' : (look.fg || v.color);
      c.font = fontOf(v.cs, v.size * q.scale, row.g);
      const left = b + q.padding * (row.i ? 3 : 1);
      c.fillText(row.t, left, top + q.rowHeight / 2, Math.max(1, b + inner - left - q.padding));
    }
    if (q.scrollbar > 0 && q.total > q.count) {
      const track = h - 2 * b, thumb = Math.max(q.rowHeight / 2, track * q.count / q.total);
      c.fillStyle = 'rgb(160,160,160)';
      c.fillRect(w - b - q.scrollbar, b + (track - thumb) * q.first / (q.total - q.count), q.scrollbar, thumb);
    }
    c.restore();
    const data = c.getImageData(0, 0, w, h).data;
    let bytes = '';
    for (let i = 0; i < data.length; i += 0x8000)
      bytes += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
    return btoa(bytes);
  };
  // The user's choice: the option, then input and change as a browser fires them.
  // The option is the one the backend showed, wherever it is now.
  // When the options as the backend showed them are no longer kept, the option is found by its
  // number among the select's options now.
  const choose = (q) => {
    const v = viewOf(q);
    if (v === null) return false;
    const el = shown.el;
    const opt = v ? v.options[q.option] : [...el.options].find((o) => q.key > 0 && keys.get(o) === q.key);
    finish();
    if (!el.isConnected || !opt || opt.disabled || opt.index < 0 || el.options[opt.index] !== opt) return false;
    if (el.selectedIndex !== opt.index) {
      el.selectedIndex = opt.index;
      el.dispatchEvent(new Event('input', {bubbles: true, composed: true}));
      el.dispatchEvent(new Event('change', {bubbles: true}));
    }
    return true;
  };
  const close = (q) => {
    if (shown && q.id === shown.id) finish();
    return true;
  };
  Object.defineProperty(globalThis, 'kqSelect', {value: Object.freeze({paint, choose, close})});
}
