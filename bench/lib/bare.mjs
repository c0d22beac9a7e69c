// The floor an input is set beside: a plain input (and, where a click is
// measured too, a plain button whose click counts up its own text) in a box
// of its own above everything else in the same page, put in for the turns
// that measure it and taken out after, so the page's own steps never draw
// it. Each bench places and sizes it like what it stands beside.
//
// A floor is { box, boxStyle, input, inputStyle, button?, buttonStyle? }: the
// elements' ids and their style text.
const ADD = `
  const [o] = arguments;
  if (document.getElementById(o.box)) return true;
  const box = document.createElement('div');
  box.id = o.box;
  box.style.cssText = o.boxStyle;
  const input = document.createElement('input');
  input.id = o.input;
  input.autocomplete = 'off';
  input.spellcheck = false;
  input.style.cssText = o.inputStyle;
  box.append(input);
  if (o.button) {
    const button = document.createElement('button');
    button.id = o.button;
    button.type = 'button';
    button.textContent = '0';
    button.style.cssText = o.buttonStyle;
    button.addEventListener('click', () => { button.textContent = String(Number(button.textContent) + 1); });
    box.append(button);
  }
  document.body.append(box);
  return true;`;

export const addBare = (s, floor) => s.execute(ADD, floor);
export const removeBare = (s, floor) => s.execute('document.getElementById(arguments[0])?.remove();', floor.box);
