// The backend's own page-side helper, in a world of its own that the page's
// script cannot see: it reports the cursor under the mouse and context menus,
// which the protocol has no events for, through the binding |key|; and it
// sets up the drop-down select lists (|selectPopup|, given the report sender).
(key, selectPopup) => {
  const send = globalThis[key];
  if (typeof send !== 'function') return;
  const post = (m) => send(JSON.stringify(m));
  const textAt = (x, y, el) => {
    if (el.isContentEditable) return true;
    if (el.tagName === 'TEXTAREA') return true;
    if (el.tagName === 'INPUT' && /^(text|search|email|url|tel|password|number|)$/.test(el.type)) return true;
    const r = document.caretRangeFromPoint && document.caretRangeFromPoint(x, y);
    if (!r || r.startContainer.nodeType !== Node.TEXT_NODE) return false;
    const range = document.createRange();
    range.selectNodeContents(r.startContainer);
    for (const b of range.getClientRects())
      if (x >= b.left && x < b.right && y >= b.top && y < b.bottom) return true;
    return false;
  };
  let last = '';
  const cursorAt = (x, y) => {
    const el = document.elementFromPoint(x, y);
    if (!el) return 'default';
    let c = getComputedStyle(el).cursor;
    if (c === 'auto') c = textAt(x, y, el) ? 'text' : 'default';
    return c;
  };
  const customImage = (c, done) => {
    const m = /url\("?([^")]*)"?\)\s*(\d+)?\s*(\d+)?/.exec(c);
    if (!m) return done(null);
    const img = new Image();
    img.onload = () => {
      try {
        const cv = document.createElement('canvas');
        cv.width = img.naturalWidth; cv.height = img.naturalHeight;
        cv.getContext('2d').drawImage(img, 0, 0);
        done({png: cv.toDataURL('image/png'), x: +(m[2] || 0), y: +(m[3] || 0)});
      } catch (e) { done(null); }
    };
    img.onerror = () => done(null);
    img.src = m[1];
  };
  // Only the user's own input counts: events the page makes itself
  // (isTrusted false) reach neither the host's cursor nor its menu.
  addEventListener('mousemove', (e) => {
    if (!e.isTrusted) return;
    const c = cursorAt(e.clientX, e.clientY);
    if (c === last) return;
    last = c;
    if (c.indexOf('url(') >= 0) customImage(c, (img) => post({t: 'cursor', cursor: c, image: img}));
    else post({t: 'cursor', cursor: c});
  }, true);
  addEventListener('contextmenu', (e) => {
    if (!e.isTrusted) return;
    const el = e.target instanceof Element ? e.target : null;
    const link = el && el.closest('a[href]');
    const editable = !!el && (el.isContentEditable || el.tagName === 'TEXTAREA' ||
        (el.tagName === 'INPUT' && !/^(button|submit|reset|checkbox|radio|image|file|range|color)$/.test(el.type)));
    const m = {t: 'menu', x: e.clientX, y: e.clientY, link: link ? link.href : '',
               image: el && el.tagName === 'IMG' ? el.src : '', editable: editable,
               selection: String(getSelection()), frame: location.href};
    // A page that cancels the event in any of its listeners gets no menu,
    // as in a browser: decided once the event has gone through them all.
    setTimeout(() => { if (!e.defaultPrevented) post(m); }, 0);
  }, true);
  selectPopup(post);
}
