// The two level meters: the segment each channel reaches (index 0 at the top of the scale, 21
// an empty meter), the held peak of each, and the clip light (off, yellow, red). They follow
// the LevelMeter parameters at the rate the program publishes them. Their menu (the hold
// times) opens from the button beside them or a right click; a click on the clip light clears
// the held peaks.
import { schedule } from "../frame.js";
import { div, span, iconButton, tip } from "../dom.js";
import { MenuPopup, parseMenuLines } from "./menu.js";

const L = "LevelMeter/";
const SEGMENTS = 21;
const CLIP_CLASS = ["off", "yellow", "red"];

export class LevelMeters {
  constructor(client, strings, layers) {
    this.client = client;
    this.strings = strings;
    this.popup = new MenuPopup(client, layers);
    this.renderRef = () => this.render();
    this.textsRef = () => this.renderTexts();
    const render = () => schedule(this.renderRef);

    this.element = div("meters");
    const bars = div("meter-bars");
    this.channels = ["Lch", "Rch"].map((ch) => {
      const row = div("meter-row");
      const label = span("meter-label");
      const bar = div("meter-bar");
      const level = div("meter-level");
      const peak = div("meter-peak");
      bar.append(level, peak);
      row.append(label, bar);
      bars.appendChild(row);
      return {
        ch, label, level, peak,
        levelParameter: client.parameter(`${L}LevelMeterValue${ch}`),
        peakParameter: client.parameter(`${L}PeakHoldIndex${ch}`),
        // What is on screen, so that an unchanged value writes nothing.
        lit: -1, held: -1,
      };
    });
    this.clipParameter = client.parameter(`${L}ClipStatus`);
    this.clipState = "off";
    this.clip = document.createElement("button");
    this.clip.type = "button";
    this.clip.className = "clip-light off";
    this.clip.addEventListener("click", () => client.execute(`${L}ClearPeakHold`));
    this.menuButton = iconButton("more", "small meter-menu");
    this.menuButton.addEventListener("click", () => this.openMenu(this.menuButton));
    this.element.addEventListener("contextmenu", (event) => {
      event.preventDefault();
      this.openMenu({ x: event.clientX, y: event.clientY });
    });
    this.element.append(bars, this.clip, this.menuButton);

    for (const address of [`${L}LevelMeterValueLch`, `${L}LevelMeterValueRch`, `${L}PeakHoldIndexLch`,
      `${L}PeakHoldIndexRch`, `${L}ClipStatus`])
      client.subscribe(address, render);
    client.subscribe(`${L}MenuList`, () => this.popup.refresh());
    client.subscribe(`${L}RefreshMenuList`, () => {});
    strings.onChange(() => schedule(this.textsRef));
    schedule(this.renderRef);
    schedule(this.textsRef);
  }

  openMenu(anchor) {
    if (this.popup.isOpen) {
      this.popup.close();
      return;
    }
    this.client.execute(`${L}RefreshMenuList`);
    this.popup.open(anchor, () => parseMenuLines(this.client.parameter(`${L}MenuList`).choices));
  }

  // The lit share of the scale for a segment index: index 21 is empty, 0 full.
  static share(index) {
    return Math.min(1, Math.max(0, (SEGMENTS - index) / SEGMENTS));
  }

  render() {
    for (const c of this.channels) {
      const lit = c.levelParameter.registered ? LevelMeters.share(c.levelParameter.value) : 0;
      if (lit !== c.lit) {
        c.lit = lit;
        c.level.style.transform = `scaleX(${lit})`;
      }
      const held = c.peakParameter.registered ? LevelMeters.share(c.peakParameter.value) : 0;
      if (held !== c.held) {
        c.held = held;
        // In units of the bar's width: a new peak costs no layout.
        c.peak.style.transform = `translateX(${held * 100}cqw)`;
        c.peak.hidden = held <= 0;
      }
    }
    const state = CLIP_CLASS[Math.max(this.clipParameter.index, 0)];
    if (state !== this.clipState) {
      this.clipState = state;
      this.clip.className = `clip-light ${state}`;
    }
  }

  // The texts change only when the localised strings arrive, never with the levels.
  renderTexts() {
    for (const c of this.channels) c.label.textContent = this.strings.get(c.ch === "Lch" ? "UI_Left" : "UI_Right");
    tip(this.clip, this.strings.get("UI_ClearPeakHold"));
    tip(this.menuButton, this.strings.get("Menu_Item_PeakHold"));
  }
}
