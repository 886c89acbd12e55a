// Replays a press or release of a pointer side button as a DOM mouse event on the element under the
// pointer; the engine itself never shows these buttons to the page. An unprevented release goes
// back (button 3) or forward (button 4) in the history.
(function () {
  const pointer = __TEMPLATE_pointer__;
  const target =
    document.elementFromPoint(pointer.x, pointer.y) || document.body || document.documentElement;
  if (!target) {
    return;
  }
  const event = new MouseEvent(pointer.type, {
    button: pointer.button,
    buttons: pointer.buttons,
    detail: pointer.detail,
    clientX: pointer.x,
    clientY: pointer.y,
    screenX: window.screenX + pointer.x,
    screenY: window.screenY + pointer.y,
    ctrlKey: pointer.ctrlKey,
    metaKey: pointer.metaKey,
    shiftKey: pointer.shiftKey,
    altKey: pointer.altKey,
    bubbles: true,
    cancelable: true,
    composed: true,
    view: window,
  });
  // MouseEventInit has no page or layer position; the document's scroll offset gives both.
  const pageX = pointer.x + window.scrollX;
  const pageY = pointer.y + window.scrollY;
  Object.defineProperties(event, {
    pageX: { value: pageX },
    pageY: { value: pageY },
    layerX: { value: pageX },
    layerY: { value: pageY },
  });
  const unprevented = target.dispatchEvent(event);
  if (pointer.type === 'mouseup' && unprevented) {
    if (pointer.button === 3) {
      window.history.back();
    } else if (pointer.button === 4) {
      window.history.forward();
    }
  }
})();
