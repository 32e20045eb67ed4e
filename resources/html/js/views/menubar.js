// The menu bar: File, Edit, View, Controls, Information and Help, each drawn from its
// "…/MenuList" parameter. Opening a menu asks the program to rebuild its list, so that it shows
// the enabled states and texts of this moment; the menu is drawn again whenever the list
// parameter changes.
import { MenuPopup, parseMenuLines } from "./menu.js";

const MENUS = [
  { title: "Menu_Name_File", prefix: "FileMenu", quit: true },
  { title: "Menu_Name_Edit", prefix: "EditMenu" },
  { title: "Menu_Name_View", prefix: "ViewMenu" },
  { title: "Menu_Name_Controls", prefix: "ControlMenu" },
  { title: "Menu_Name_Information", single: { text: "Menu_Item_LatestInformation", address: "InformationMenu/CheckLatestInformation" } },
  { title: "Menu_Name_Help", prefix: "HelpMenu" },
];

export class MenuBar {
  constructor(client, strings, element, layers) {
    this.client = client;
    this.strings = strings;
    this.popup = new MenuPopup(client, layers);
    this.current = null;
    for (const menu of MENUS) {
      const button = document.createElement("button");
      button.className = "menu-title";
      button.type = "button";
      button.setAttribute("role", "menuitem");
      button.dataset.menu = menu.prefix || "InformationMenu";
      strings.bind(button, menu.title);
      button.addEventListener("click", () => {
        if (this.current === menu) this.popup.close();
        else this.open(menu, button);
      });
      // Once one menu is open, moving along the bar opens the others.
      button.addEventListener("pointerenter", () => {
        if (this.popup.isOpen && this.current !== menu && this.current !== null) this.open(menu, button);
      });
      element.appendChild(button);
      menu.button = button;
      if (menu.prefix) {
        client.subscribe(`${menu.prefix}/MenuList`, () => {
          if (this.current === menu) this.popup.refresh();
        });
        client.subscribe(`${menu.prefix}/RefreshMenuList`, () => {});
      }
    }
    if (MENUS[0].quit) strings.get("Menu_Item_Exit");
    strings.get("Menu_Item_LatestInformation");
    document.addEventListener("keydown", (event) => {
      if (event.key === "Escape" && this.popup.isOpen) {
        event.preventDefault();
        event.stopImmediatePropagation();
        this.popup.close();
      }
    }, true);
  }

  open(menu, button) {
    this.current = menu;
    for (const m of MENUS) m.button.classList.toggle("open", m === menu);
    if (menu.prefix) this.client.execute(`${menu.prefix}/RefreshMenuList`);
    this.popup.open(button, () => this.items(menu), () => {
      if (this.current === menu) this.current = null;
      button.classList.remove("open");
    });
  }

  items(menu) {
    if (menu.single) {
      const text = this.strings.get(menu.single.text);
      return text ? [{ kind: "e", enabled: true, text, address: menu.single.address }] : [];
    }
    const items = parseMenuLines(this.client.parameter(`${menu.prefix}/MenuList`).choices);
    if (menu.quit) {
      const text = this.strings.get("Menu_Item_Exit");
      if (items.length) items.push({ kind: "separator" });
      items.push({ kind: "e", enabled: true, text, address: "ProcessControl/QuitRequest" });
    }
    return items;
  }
}
