// Hold to move: while a direction is held the page keeps asking for a short
// timed move, and korvel-mqtt stops the turret when the asking ends, however
// it ends (a closed tab, a dead phone, a lost network). Letting go stops it
// at once; a tap nudges: a press shorter than NUDGE_MS still moves NUDGE_MS.

export const LEASE_MS = 600; // how long each renewal keeps the turret moving
export const RENEW_MS = 200; // a renewal or two may be lost before the lease runs out
export const NUDGE_MS = 100; // how far a tap moves

export class HoldLease {
  // send(payload) publishes one command for this lease's launcher(s).
  constructor(send, now = () => performance.now()) {
    this.send = send;
    this.now = now;
    this.held = null; // {direction, since, timer, key}
  }

  get direction() {
    return this.held ? this.held.direction : null;
  }

  // key tells which key or pointer holds it, so that letting go of another does nothing.
  press(direction, key) {
    this.drop();
    const since = this.now();
    const renew = () => this.send({ command: direction, for_ms: LEASE_MS });
    renew();
    this.held = { direction, since, key, timer: setInterval(renew, RENEW_MS) };
  }

  release(key) {
    if (!this.held || (key !== undefined && this.held.key !== key)) {
      return;
    }
    const { direction, since } = this.held;
    this.drop();
    const heldFor = this.now() - since;
    if (heldFor < NUDGE_MS) {
      // The move already runs: end it NUDGE_MS after it began.
      this.send({ command: direction, for_ms: Math.max(1, Math.round(NUDGE_MS - heldFor)) });
    } else {
      this.send("stop");
    }
  }

  // The pointer went away, the page is hidden, the window lost focus.
  cancel(key) {
    if (!this.held || (key !== undefined && this.held.key !== key)) {
      return;
    }
    this.drop();
    this.send("stop");
  }

  // The connection is gone: nothing can be sent, the bridge ends the lease.
  forget() {
    this.drop();
  }

  drop() {
    if (this.held) {
      clearInterval(this.held.timer);
      this.held = null;
    }
  }
}
