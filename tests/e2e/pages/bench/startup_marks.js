// The start-up page's marks: its load event, and its first contentful paint on the wall clock,
// which the benchmark compares with the time it spawned the program.
window.addEventListener('load', () => fetch('/loaded', {cache: 'no-store'}));
new PerformanceObserver((list) => {
  for (const entry of list.getEntries()) {
    if (entry.name === 'first-contentful-paint') {
      fetch('/painted?at=' + (performance.timeOrigin + entry.startTime), {cache: 'no-store'});
    }
  }
}).observe({type: 'paint', buffered: true});
