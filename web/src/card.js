// One card: a launcher of a node, or all of them, with its pad, the keyboard
// while it has the focus, and the last result that went wrong.
import { HoldLease } from "./lease.js";
import { KEYS, makePad } from "./pad.js";

const RESULT_SHOWN_MS = 5000;

export class Card {
  // send(payload) publishes a command (a word or an object) for this card's launcher(s).
  constructor({ title, id, send }) {
    this.id = id;
    this.send = send;
    this.lease = new HoldLease(send);
    this.enabled = true;

    const el = document.createElement("article");
    el.className = "card";
    el.setAttribute("role", "group");
    el.tabIndex = 0;
    const heading = document.createElement("h3");
    heading.textContent = title;
    this.detail = document.createElement("p");
    this.detail.className = "detail";
    const { pad, buttons } = makePad();
    this.buttons = buttons;
    this.result = document.createElement("p");
    this.result.className = "result";
    this.result.setAttribute("role", "status");
    el.append(heading, this.detail, pad, this.result);
    el.setAttribute("aria-label", title);
    this.el = el;

    this.wirePointer();
    this.wireKeys();
  }

  setDetail(text) {
    this.detail.textContent = text;
  }

  setEnabled(enabled) {
    if (!enabled) {
      this.lease.forget(); // offline or no connection: nothing to send it to
    }
    this.enabled = enabled;
    for (const b of Object.values(this.buttons)) {
      b.disabled = !enabled;
    }
  }

  // Any thing that takes the page away from the user's hand.
  letGo() {
    this.lease.cancel();
  }

  showResult(message) {
    clearTimeout(this.resultTimer);
    this.result.textContent = message.detail ? `${message.result}: ${message.detail}` : message.result;
    this.resultTimer = setTimeout(() => {
      this.result.textContent = "";
    }, RESULT_SHOWN_MS);
  }

  command(word) {
    if (!this.enabled) {
      return;
    }
    if (word === "stop") {
      this.lease.drop();
    }
    this.send(word);
  }

  wirePointer() {
    for (const b of Object.values(this.buttons)) {
      const word = b.dataset.command;
      if (word === "stop" || word === "fire") {
        b.addEventListener("click", () => this.command(word));
        continue;
      }
      const key = (e) => `pointer ${e.pointerId}`;
      b.addEventListener("pointerdown", (e) => {
        if (e.button !== 0 || !this.enabled) {
          return;
        }
        // A touch is captured by the button it began on; without this,
        // sliding the finger off would not end the hold.
        if (b.hasPointerCapture(e.pointerId)) {
          b.releasePointerCapture(e.pointerId);
        }
        this.lease.press(word, key(e));
      });
      b.addEventListener("pointerup", (e) => this.lease.release(key(e)));
      b.addEventListener("pointerleave", (e) => this.lease.cancel(key(e)));
      b.addEventListener("pointercancel", (e) => this.lease.cancel(key(e)));
      // A long press would open the menu and cancel the pointer.
      b.addEventListener("contextmenu", (e) => e.preventDefault());
    }
  }

  wireKeys() {
    this.el.addEventListener("keydown", (e) => {
      const word = KEYS[e.code];
      if (!word || e.altKey || e.ctrlKey || e.metaKey) {
        return;
      }
      e.preventDefault(); // no scrolling, no click on the focused button
      if (e.repeat || !this.enabled) {
        return;
      }
      if (word === "stop" || word === "fire") {
        this.command(word);
      } else {
        this.lease.press(word, e.code);
      }
    });
    this.el.addEventListener("keyup", (e) => {
      if (KEYS[e.code]) {
        e.preventDefault(); // nor a click on Space's release: on a card Space stops, it never fires
        this.lease.release(e.code);
      }
    });
    this.el.addEventListener("focusout", (e) => {
      if (!this.el.contains(e.relatedTarget)) {
        this.lease.cancel();
      }
    });
  }
}
