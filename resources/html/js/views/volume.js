// The volume: a mute button, a slider over the range of "MasterVolume/Volume" and the level
// text the program computes for it. While recording on the DAC the same slider sets the input
// gain, which the program tells with "MasterVolume/Input/Visible".
import { schedule } from "../frame.js";
import { setIcon } from "../icons.js";
import { div, span, iconButton, tip } from "../dom.js";

const V = "MasterVolume/";
// Steps of the slider over the parameter's range.
const STEPS = 200;

export class Volume {
  constructor(client, strings) {
    this.client = client;
    this.strings = strings;
    this.held = false;
    this.renderRef = () => this.render();
    const render = () => schedule(this.renderRef);

    this.element = div("volume");
    this.mute = iconButton("volume", "small mute");
    this.slider = document.createElement("input");
    this.slider.type = "range";
    this.slider.className = "volume-slider";
    this.text = span("volume-text");
    this.input = span("volume-input");
    this.element.append(this.mute, this.slider, this.text, this.input);

    this.slider.addEventListener("input", () => {
      this.held = true;
      client.set(`${V}Volume`, this.slider.value);
    });
    this.slider.addEventListener("change", () => {
      this.held = false;
      client.set(`${V}Volume`, this.slider.value);
    });
    // Mute sets the bottom of the range; pressing it again brings back the level it had.
    this.mute.addEventListener("click", () => {
      const p = client.parameter(`${V}Volume`);
      if (p.value > p.min) {
        this.mute.dataset.restore = String(p.value);
        client.set(`${V}Volume`, p.min);
      } else {
        client.set(`${V}Volume`, this.mute.dataset.restore || p.max);
      }
    });
    for (const address of [`${V}Volume`, `${V}VolumeText`, `${V}Input/Visible`]) client.subscribe(address, render);
    strings.onChange(render);
  }

  render() {
    const p = this.client.parameter(`${V}Volume`);
    const lo = Math.min(p.min, p.max), hi = Math.max(p.min, p.max);
    this.slider.min = String(lo);
    this.slider.max = String(hi > lo ? hi : lo + 1);
    this.slider.step = String(hi > lo ? (hi - lo) / STEPS : 1);
    if (!this.held) this.slider.value = String(p.value);
    const muted = p.registered && p.value <= lo;
    setIcon(this.mute.firstChild, muted ? "mute" : "volume");
    this.mute.classList.toggle("active", muted);
    tip(this.mute, this.strings.get("UI_Mute"));
    tip(this.slider, this.strings.get("UI_Volume"));
    this.text.textContent = this.client.parameter(`${V}VolumeText`).value;
    const input = this.client.parameter(`${V}Input/Visible`).on;
    this.input.textContent = input ? this.strings.get("UI_InputGain") : "";
    this.input.hidden = !input;
  }
}
