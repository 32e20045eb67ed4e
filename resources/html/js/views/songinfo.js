// The song information on the right: the current song's fields and picture. Its content comes
// with the song panel; the region is laid out already.
export class SongInfo {
  constructor(client, strings, element) {
    this.element = element;
  }
}
