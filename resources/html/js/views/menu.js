// Menus drawn from the program's menu lists. A menu line is one choice of a "…/MenuList"
// parameter: enabled flag, text, address and kind ("e": choosing executes the address; "l": the
// address is a choice list shown as a submenu whose value becomes the chosen index), joined by
// the record separator; "#" is a separator and an empty line an entry without a command.
import { RECORD_SEPARATOR } from "../protocol.js";
import { icon } from "../icons.js";

// Addresses whose windows this page does not draw yet: their lines show, greyed, and do nothing.
export const WINDOWS_NOT_DRAWN = new Set([
]);

export function parseMenuLines(choices) {
  const items = [];
  for (const line of choices) {
    if (line === "#") {
      if (items.length && items[items.length - 1].kind !== "separator") items.push({ kind: "separator" });
      continue;
    }
    const fields = line.split(RECORD_SEPARATOR);
    if (fields.length < 4 || fields[1] === "" || fields[2] === "") continue;
    const [enabled, text, address, kind] = fields;
    if (kind !== "e" && kind !== "l") continue;
    items.push({ kind, enabled: enabled === "1" && !WINDOWS_NOT_DRAWN.has(address), text, address });
  }
  while (items.length && items[items.length - 1].kind === "separator") items.pop();
  return items;
}

// The text a choice of a submenu shows: its first field (a background line also carries a
// credit and a picture path).
function choiceText(choice) {
  return choice.split(RECORD_SEPARATOR)[0];
}

// One open menu (and its open submenu) on the page's top layer; only one is open at a time.
export class MenuPopup {
  constructor(client, layers) {
    this.client = client;
    this.layers = layers;
    this.element = null;
    this.submenu = null;
    this.onClose = null;
    this.unsubscribes = [];
    this.outside = (event) => {
      if (this.element && !this.element.contains(event.target) && !(this.submenu && this.submenu.contains(event.target)) &&
          !(this.anchor && this.anchor.contains(event.target)))
        this.close();
    };
  }

  get isOpen() { return this.element !== null; }

  // Opens under the anchor element (or at a point {x, y}) with the items of getItems(), drawn
  // again by refresh().
  open(anchor, getItems, onClose = null) {
    this.close();
    this.anchor = anchor instanceof Element ? anchor : null;
    this.point = anchor instanceof Element ? null : anchor;
    this.getItems = getItems;
    this.onClose = onClose;
    this.element = document.createElement("ul");
    this.element.className = "menu";
    this.element.setAttribute("role", "menu");
    this.layers.appendChild(this.element);
    this.refresh();
    document.addEventListener("pointerdown", this.outside, true);
  }

  refresh() {
    if (!this.element) return;
    this.closeSubmenu();
    this.fill(this.element, this.getItems());
    this.place(this.element, this.anchor ? this.anchor.getBoundingClientRect() : null, this.point);
  }

  close() {
    if (!this.element) return;
    this.closeSubmenu();
    this.element.remove();
    this.element = null;
    document.removeEventListener("pointerdown", this.outside, true);
    const onClose = this.onClose;
    this.onClose = null;
    if (onClose) onClose();
  }

  closeSubmenu() {
    for (const unsubscribe of this.unsubscribes) unsubscribe();
    this.unsubscribes = [];
    if (this.submenu) this.submenu.remove();
    this.submenu = null;
  }

  fill(list, items) {
    list.replaceChildren();
    if (!items.length) {
      list.classList.add("empty");
      return;
    }
    list.classList.remove("empty");
    for (const item of items) {
      const li = document.createElement("li");
      if (item.kind === "separator") {
        li.className = "separator";
        li.setAttribute("role", "separator");
        list.appendChild(li);
        continue;
      }
      li.setAttribute("role", "menuitem");
      li.dataset.address = item.address;
      const check = document.createElement("span");
      check.className = "check";
      if (item.checked) check.appendChild(icon("check"));
      const label = document.createElement("span");
      label.className = "label";
      label.textContent = item.text;
      li.append(check, label);
      if (item.kind === "l") {
        const more = icon("chevron", "icon submenu-arrow");
        li.appendChild(more);
        li.classList.add("has-submenu");
      }
      if (!item.enabled) {
        li.classList.add("disabled");
        li.setAttribute("aria-disabled", "true");
      } else if (item.kind === "l") {
        li.addEventListener("pointerenter", () => this.openSubmenu(li, item.address));
        li.addEventListener("click", () => this.openSubmenu(li, item.address));
      } else {
        li.addEventListener("click", () => {
          const action = item.action;
          this.close();
          if (action) action();
          else this.client.execute(item.address);
        });
      }
      if (item.kind !== "l") li.addEventListener("pointerenter", () => this.closeSubmenu());
      list.appendChild(li);
    }
  }

  openSubmenu(li, address) {
    if (this.submenu && this.submenu.dataset.address === address) return;
    this.closeSubmenu();
    const sub = document.createElement("ul");
    sub.className = "menu submenu";
    sub.dataset.address = address;
    sub.setAttribute("role", "menu");
    this.layers.appendChild(sub);
    this.submenu = sub;
    const draw = () => {
      const p = this.client.parameter(address);
      const items = p.choices.map((choice, index) => ({
        kind: "choice", enabled: choice !== "", text: choiceText(choice), checked: index === p.index, index,
      })).filter((item) => item.text !== "");
      sub.replaceChildren();
      for (const item of items) {
        const row = document.createElement("li");
        row.setAttribute("role", "menuitemradio");
        row.setAttribute("aria-checked", String(item.checked));
        const check = document.createElement("span");
        check.className = "check";
        if (item.checked) check.appendChild(icon("check"));
        const label = document.createElement("span");
        label.className = "label";
        label.textContent = item.text;
        row.append(check, label);
        row.addEventListener("click", () => {
          this.close();
          this.client.set(address, item.index);
        });
        sub.appendChild(row);
      }
      sub.classList.toggle("empty", items.length === 0);
      const r = li.getBoundingClientRect();
      this.place(sub, null, { x: r.right - 2, y: r.top - 4, side: r.left });
    };
    this.unsubscribes.push(this.client.subscribe(address, draw));
    draw();
  }

  // Keeps a menu inside the window: below its anchor, or at a point, moved left or up when it
  // would leave the window.
  place(list, rect, point) {
    const width = list.offsetWidth, height = list.offsetHeight;
    let x = rect ? rect.left : point.x;
    let y = rect ? rect.bottom : point.y;
    if (x + width > innerWidth - 4) x = point && point.side !== undefined ? point.side - width + 2 : innerWidth - 4 - width;
    if (y + height > innerHeight - 4) y = Math.max(4, innerHeight - 4 - height);
    list.style.left = `${Math.max(4, x)}px`;
    list.style.top = `${Math.max(4, y)}px`;
  }
}
