// Small helpers to build the page's elements.
import { icon } from "./icons.js";

export function div(className) {
  const d = document.createElement("div");
  d.className = className;
  return d;
}

export function span(className) {
  const s = document.createElement("span");
  s.className = className;
  return s;
}

export function iconButton(name, className) {
  const b = document.createElement("button");
  b.type = "button";
  b.className = `icon-button ${className}`;
  b.appendChild(icon(name));
  return b;
}

export function tip(element, text) {
  if (element.title !== text) element.title = text;
  if (element.getAttribute("aria-label") !== text) element.setAttribute("aria-label", text);
}
