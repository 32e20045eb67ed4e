// The page's own icons: 24-unit SVG paths drawn in the current text colour.
const PATHS = {
  play: "M7 4.5v15l13-7.5z",
  pause: "M6 4.5h4.5v15H6zM13.5 4.5H18v15h-4.5z",
  stop: "M5.5 5.5h13v13h-13z",
  previous: "M5 5h2.5v14H5zM19 5v14L8.5 12z",
  next: "M16.5 5H19v14h-2.5zM5 5v14l10.5-7z",
  repeat: "M7 7h10v3l4-4-4-4v3H5v6h2zM17 17H7v-3l-4 4 4 4v-3h12v-6h-2z",
  repeatOne: "M7 7h10v3l4-4-4-4v3H5v6h2zM17 17H7v-3l-4 4 4 4v-3h12v-6h-2zM11 9.5h2v5h-1.5v-3.2l-1 .5V10z",
  shuffle: "M4 6.5h3.6l8 11H19v-2.5l3.5 3.5L19 22v-2.5h-4.4l-8-11H4zM15.6 4.5H19V2l3.5 3.5L19 9V6.5h-2.4l-3 4.1-1.2-1.7zM4 17.5h2.6l3-4.1 1.2 1.7-3.2 4.4H4z",
  volume: "M4 9h4l5-4.5v15L8 15H4zM15.5 8.5a5 5 0 0 1 0 7l-1.4-1.4a3 3 0 0 0 0-4.2zM18.3 5.7a9 9 0 0 1 0 12.6l-1.4-1.4a7 7 0 0 0 0-9.8z",
  mute: "M4 9h4l5-4.5v15L8 15H4zM15.3 9.4l1.4-1.4 2.1 2.1 2.1-2.1 1.4 1.4-2.1 2.1 2.1 2.1-1.4 1.4-2.1-2.1-2.1 2.1-1.4-1.4 2.1-2.1z",
  markAdd: "M6 3h12v18l-6-4-6 4zM11 6.5v3H8v2h3v3h2v-3h3v-2h-3v-3z",
  markRemove: "M6 3h12v18l-6-4-6 4zM8 9.5h8v2H8z",
  close: "M6.4 5 12 10.6 17.6 5 19 6.4 13.4 12l5.6 5.6-1.4 1.4-5.6-5.6L6.4 19 5 17.6l5.6-5.6L5 6.4z",
  check: "M9.5 16.2 5.3 12l-1.4 1.4 5.6 5.6L21 7.5l-1.4-1.4z",
  chevron: "M9 6l6 6-6 6-1.4-1.4 4.6-4.6-4.6-4.6z",
  more: "M6 10.5a1.5 1.5 0 1 1 0 3 1.5 1.5 0 0 1 0-3zm6 0a1.5 1.5 0 1 1 0 3 1.5 1.5 0 0 1 0-3zm6 0a1.5 1.5 0 1 1 0 3 1.5 1.5 0 0 1 0-3z",
  warning: "M12 2 1 21h22zM11 9h2v6h-2zm0 8h2v2h-2z",
  question: "M12 2a10 10 0 1 0 0 20 10 10 0 0 0 0-20zm1 16h-2v-2h2zm1.9-7.1-.9.9c-.8.8-1 1.3-1 2.2h-2v-.5c0-1.1.4-2 1.2-2.8l1.2-1.3A1.9 1.9 0 0 0 14 8a2 2 0 0 0-4 0H8a4 4 0 0 1 8 0c0 1.1-.4 2.1-1.1 2.9z",
  info: "M12 2a10 10 0 1 0 0 20 10 10 0 0 0 0-20zm1 15h-2v-6h2zm0-8h-2V7h2z",
  record: "M12 5a7 7 0 1 0 0 14 7 7 0 0 0 0-14z",
  monitor: "M12 3a9 9 0 0 0-9 9v6a3 3 0 0 0 3 3h2v-8H5v-1a7 7 0 0 1 14 0v1h-3v8h2a3 3 0 0 0 3-3v-6a9 9 0 0 0-9-9z",
  logo: "M12 1a11 11 0 1 0 0 22 11 11 0 0 0 0-22zM11.2 5.5h1.6v8.3a3.3 3.3 0 1 1-1.6-2.8z",
};

// An <svg> element showing the named icon.
export function icon(name, className = "icon") {
  const ns = "http://www.w3.org/2000/svg";
  const svg = document.createElementNS(ns, "svg");
  svg.setAttribute("viewBox", "0 0 24 24");
  svg.setAttribute("class", className);
  svg.setAttribute("aria-hidden", "true");
  const path = document.createElementNS(ns, "path");
  path.setAttribute("d", PATHS[name] || "");
  path.setAttribute("fill-rule", "evenodd");
  svg.appendChild(path);
  return svg;
}

// Changes the icon an element shows.
export function setIcon(svg, name) {
  svg.firstChild.setAttribute("d", PATHS[name] || "");
}
