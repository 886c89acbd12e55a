// Stops page scripts from adding to or changing Object.prototype; placed only when asked for.
(function () {
  Object.freeze(Object.prototype);
})();
