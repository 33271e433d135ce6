// The pad of one card, laid out as Tavrin's: eight directions around stop,
// fire beside them, with the names screen readers and the tests use.

const SVG = "http://www.w3.org/2000/svg";

// In grid order, row by row; angle turns the up arrow.
export const PAD_BUTTONS = [
  { name: "Up left", command: "left-up", angle: -45 },
  { name: "Up", command: "up", angle: 0 },
  { name: "Up right", command: "right-up", angle: 45 },
  { name: "Left", command: "left", angle: -90 },
  { name: "Stop", command: "stop" },
  { name: "Right", command: "right", angle: 90 },
  { name: "Down left", command: "left-down", angle: -135 },
  { name: "Down", command: "down", angle: 180 },
  { name: "Down right", command: "right-down", angle: 135 },
];

// The keypad as Tavrin reads it (7 8 9 / 4 5 6 / 1 2 3, 5 stops, 0 fires), and the arrows.
export const KEYS = {
  Numpad7: "left-up",
  Numpad8: "up",
  Numpad9: "right-up",
  Numpad4: "left",
  Numpad6: "right",
  Numpad1: "left-down",
  Numpad2: "down",
  Numpad3: "right-down",
  ArrowUp: "up",
  ArrowDown: "down",
  ArrowLeft: "left",
  ArrowRight: "right",
  Numpad5: "stop",
  Space: "stop",
  Numpad0: "fire",
  Enter: "fire",
  NumpadEnter: "fire",
};

function icon(paths, angle) {
  const svg = document.createElementNS(SVG, "svg");
  svg.setAttribute("viewBox", "-12 -12 24 24");
  svg.setAttribute("aria-hidden", "true");
  if (angle) {
    svg.style.transform = `rotate(${angle}deg)`;
  }
  for (const d of paths) {
    const path = document.createElementNS(SVG, "path");
    path.setAttribute("d", d);
    svg.append(path);
  }
  return svg;
}

const ARROW = ["M0 -9 L8 1 H3 V9 H-3 V1 H-8 Z"];
const STOP = ["M-7 -7 H7 V7 H-7 Z"];
const CROSSHAIR = [
  "M0 -10 V-4 M0 4 V10 M-10 0 H-4 M4 0 H10",
  "M0 -7 A7 7 0 1 1 0 7 A7 7 0 1 1 0 -7 Z",
];

function button(name, className, svg) {
  const b = document.createElement("button");
  b.type = "button";
  b.className = className;
  b.setAttribute("aria-label", name);
  b.append(svg);
  return b;
}

// Returns the pad element and its buttons by command.
export function makePad() {
  const pad = document.createElement("div");
  pad.className = "pad";
  const grid = document.createElement("div");
  grid.className = "arrows";
  const buttons = {};
  for (const entry of PAD_BUTTONS) {
    const isStop = entry.command === "stop";
    const b = button(entry.name, isStop ? "stop" : "move", icon(isStop ? STOP : ARROW, entry.angle));
    b.dataset.command = entry.command;
    buttons[entry.command] = b;
    grid.append(b);
  }
  const fire = button("Fire", "fire", icon(CROSSHAIR));
  fire.dataset.command = "fire";
  buttons.fire = fire;
  pad.append(grid, fire);
  return { pad, buttons };
}
