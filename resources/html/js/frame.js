// Draws at most once per frame: views hand their render function to schedule() when what they
// show changed, and each runs once in the next animation frame, however many pushes came.
// Every frame the page asks for costs the renderer a fixed price (more than all the views'
// renders of a frame together while the program plays), so a view schedules only when what it
// shows will change, never for a push that leaves the screen as it is.
let queue = new Set();
const afterFrame = new Set();
let requested = false;

export function schedule(render) {
  queue.add(render);
  if (!requested) {
    requested = true;
    requestAnimationFrame(run);
  }
}

// Told (frame time) after every frame that rendered something; the benchmark uses it.
export function onFrameRendered(listener) {
  afterFrame.add(listener);
  return () => afterFrame.delete(listener);
}

function run(time) {
  requested = false;
  // A render that schedules again (a fetched image, a resize) runs in the next frame.
  const renders = queue;
  queue = new Set();
  for (const render of renders) {
    try {
      render(time);
    } catch (e) {
      console.warn("Tonehaven view:", e);
    }
  }
  for (const listener of afterFrame) listener(time);
}
