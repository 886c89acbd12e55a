// Run by the shell in its own script world once a notice has committed: the notice's "Try again"
// control (assets/notice.html) posts to the handler only that world has.
(() => {
  const wire = () => {
    const control = document.getElementById('try-again');
    if (control) {
      control.addEventListener('click', () => {
        window.webkit.messageHandlers.notice.postMessage('try-again');
      });
    }
  };
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', wire, { once: true });
  } else {
    wire();
  }
})();
