// Drag regions: a primary press on an element marked data-shell-drag-region asks the window group
// to move (single click) or to toggle maximisation (double click) instead of reaching the page.
// Runs wrapped in a function of its own.
const clickableTags = new Set(['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY']);
const clickableRoles = new Set([
  'button',
  'link',
  'menuitem',
  'tab',
  'checkbox',
  'radio',
  'switch',
  'option',
]);

function isClickable(element) {
  if (clickableTags.has(element.tagName)) {
    return true;
  }
  const editable = element.getAttribute('contenteditable');
  if (editable !== null && editable !== 'false') {
    return true;
  }
  const tabindex = element.getAttribute('tabindex');
  if (tabindex !== null && tabindex !== '-1') {
    return true;
  }
  const role = element.getAttribute('role');
  return role !== null && clickableRoles.has(role);
}

function startsDrag(event) {
  for (const element of event.composedPath()) {
    if (!(element instanceof HTMLElement)) {
      continue;
    }
    const value = element.getAttribute('data-shell-drag-region');
    if (value === null) {
      if (isClickable(element)) {
        return false;
      }
      continue;
    }
    if (value === 'false') {
      return false;
    }
    if (value === 'deep') {
      return true;
    }
    // A plain mark covers the element itself, not its children.
    return element === event.target;
  }
  return false;
}

// What is left of a click sequence whose press went to the window. When dragging works, the window
// manager holds the pointer and the page sees no release, click or double click either.
const swallowed = { mouseup: false, click: false, dblclick: false };

// Capturing at the document runs before the page's own handlers on the element and its ancestors.
document.addEventListener(
  'mousedown',
  (event) => {
    swallowed.mouseup = swallowed.click = swallowed.dblclick = false;
    if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2)) {
      return;
    }
    if (!startsDrag(event)) {
      return;
    }
    event.preventDefault();
    event.stopImmediatePropagation();
    swallowed.mouseup = swallowed.click = true;
    swallowed.dblclick = event.detail === 2;
    const command = event.detail === 2 ? 'internal_toggle_maximize' : 'start_dragging';
    window.__SHELL_INTERNALS__.invoke('plugin:window|' + command).catch(() => {});
  },
  { capture: true },
);

for (const type of Object.keys(swallowed)) {
  document.addEventListener(
    type,
    (event) => {
      // Keyboard clicks have no click count and were never part of the press.
      if (swallowed[type] && event.button === 0 && event.detail > 0) {
        swallowed[type] = false;
        event.preventDefault();
        event.stopImmediatePropagation();
      }
    },
    { capture: true },
  );
}
