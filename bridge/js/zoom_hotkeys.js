// Ctrl (or Meta) with "+", "-" or "0" asks the web-view group to zoom; placed only when the window
// has zoom hotkeys on. Runs wrapped in a function of its own.
const zoomSteps = [0.2, 0.5, 0.75, 0.9, 1, 1.1, 1.25, 1.5, 2, 3, 5];
let zoomStep = zoomSteps.indexOf(1);

window.addEventListener('keydown', (event) => {
  if (!(event.ctrlKey || event.metaKey)) {
    return;
  }
  let next = zoomStep;
  if (event.key === '+' || event.key === '=') {
    next = Math.min(zoomStep + 1, zoomSteps.length - 1);
  } else if (event.key === '-') {
    next = Math.max(zoomStep - 1, 0);
  } else if (event.key === '0') {
    next = zoomSteps.indexOf(1);
  } else {
    return;
  }
  event.preventDefault();
  zoomStep = next;
  window.__SHELL_INTERNALS__
    .invoke('plugin:webview|set_webview_zoom', { value: zoomSteps[zoomStep] })
    .catch(() => {});
});
