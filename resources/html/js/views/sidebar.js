// The side bar on the left: the library and the song lists. Its content comes with the song
// lists; the region is laid out already.
export class SideBar {
  constructor(client, strings, element) {
    this.element = element;
  }
}
