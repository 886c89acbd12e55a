// The body of an async function the shell calls in a script world of its own, which the page
// cannot see, from the first commit on: it resolves once the page's first contentful paint is
// recorded, or from 1.5 s after the commit once the page has anything of its own to show, and two
// more frames have been made. A page whose content is all in frames, or only a background, has no
// first contentful paint, and its load may last for as long as its slowest resource; one that has
// only its head so far is still the engine's blank page, and the member keeps the waiting state
// until it has more. A document that goes away first rejects it, which counts the same.
await new Promise(resolve => {
  new PerformanceObserver((list, observer) => { observer.disconnect(); resolve(); })
      .observe({type: "paint", buffered: true});
  const painted = e => {
    if (!e) return false;
    const style = getComputedStyle(e);
    return style.backgroundColor !== "rgba(0, 0, 0, 0)" || style.backgroundImage !== "none";
  };
  const boxed = e => {
    if (["SCRIPT", "STYLE", "TEMPLATE", "NOSCRIPT"].includes(e.tagName)) return false;
    const box = e.getBoundingClientRect();
    return box.width > 0 && box.height > 0;
  };
  const shows = () => painted(document.documentElement) || painted(document.body) ||
      [...(document.body ? document.body.querySelectorAll("*") : [])].some(boxed);
  setTimeout(() => {
    if (shows()) return resolve();
    new MutationObserver((records, observer) => {
      if (shows()) { observer.disconnect(); resolve(); }
    }).observe(document, {subtree: true, childList: true, attributes: true});
  }, 1500);
});
await new Promise(resolve => requestAnimationFrame(() => requestAnimationFrame(resolve)));
