// One node's section: its name and state, a card per launcher and one for
// all of them, and its named targets.
import { Card } from "./card.js";

export class NodeSection {
  // publish(id, payload) sends a command to this node's launcher id (or "all").
  constructor(name, publish) {
    this.name = name;
    this.publish = publish;
    this.status = "";
    this.launchers = [];
    this.targets = [];
    this.connected = true;
    this.cards = new Map(); // by launcher id, "all" among them

    const el = document.createElement("section");
    el.className = "node";
    el.setAttribute("role", "region");
    const header = document.createElement("header");
    const heading = document.createElement("h2");
    heading.textContent = name;
    this.state = document.createElement("span");
    this.state.className = "state";
    header.append(heading, this.state);
    this.cardList = document.createElement("div");
    this.cardList.className = "cards";
    this.targetBlock = document.createElement("div");
    this.targetBlock.className = "targets";
    el.append(header, this.cardList, this.targetBlock);
    this.el = el;
    this.render();
  }

  // Nothing retained left for it: the node is gone from the broker.
  get empty() {
    return !this.status && this.launchers.length === 0 && this.targets.length === 0;
  }

  get online() {
    return this.status === "online";
  }

  setStatus(status) {
    this.status = status;
    this.render();
  }

  setLaunchers(launchers) {
    this.launchers = [...launchers].sort((a, b) => a.index - b.index);
    this.render();
  }

  setTargets(targets) {
    this.targets = targets;
    this.renderTargets();
    this.render();
  }

  setConnected(connected) {
    this.connected = connected;
    this.render();
  }

  showResult(id, message) {
    const card = this.cards.get(id); // a command for all has its results on the card for all
    if (card) {
      card.showResult(message);
    }
  }

  letGo() {
    for (const card of this.cards.values()) {
      card.letGo();
    }
  }

  render() {
    this.el.setAttribute("aria-label", `Node ${this.name} (${this.status || "unknown"})`);
    this.state.textContent = this.status || "unknown";
    this.state.dataset.state = this.status;
    this.el.classList.toggle("offline", !this.online);

    const wanted = this.launchers.map((l) => l.id);
    if (this.launchers.length > 0) {
      wanted.push("all");
    }
    for (const [id, card] of this.cards) {
      if (!wanted.includes(id)) {
        card.setEnabled(false);
        card.el.remove();
        this.cards.delete(id);
      }
    }
    const order = [];
    for (const launcher of this.launchers) {
      const card = this.cardFor(launcher.id, `Launcher ${launcher.id}`);
      card.setDetail(`port ${launcher.id} · index ${launcher.index}`);
      order.push(card.el);
    }
    if (this.launchers.length > 0) {
      const all = this.cardFor("all", `All launchers of ${this.name}`);
      all.setDetail(`${this.launchers.length} launcher${this.launchers.length === 1 ? "" : "s"}`);
      order.push(all.el);
    }
    // In index order, the one for all last; a card already in its place is
    // not moved, which would cost a held button its pointer and a card its focus.
    order.forEach((el, i) => {
      if (this.cardList.children[i] !== el) {
        this.cardList.insertBefore(el, this.cardList.children[i] || null);
      }
    });
    const usable = this.online && this.connected;
    for (const card of this.cards.values()) {
      card.setEnabled(usable);
    }
    for (const b of this.targetBlock.querySelectorAll("button")) {
      b.disabled = !usable;
    }
  }

  cardFor(id, title) {
    let card = this.cards.get(id);
    if (!card) {
      card = new Card({ title, id, send: (payload) => this.publish(id, payload) });
      this.cards.set(id, card);
    }
    return card;
  }

  renderTargets() {
    this.targetBlock.replaceChildren();
    if (this.targets.length === 0) {
      return;
    }
    const heading = document.createElement("h3");
    heading.textContent = "Targets";
    const list = document.createElement("ul");
    for (const target of this.targets) {
      // A target bound to a launcher aims that one; any other aims them all.
      const id = target.launcher || "all";
      const item = document.createElement("li");
      const label = document.createElement("span");
      label.className = "target-name";
      label.textContent = target.name;
      const where = document.createElement("span");
      where.className = "detail";
      where.textContent = target.launcher ? `launcher ${target.launcher}` : "every launcher";
      const aim = (fire, text) => {
        const b = document.createElement("button");
        b.type = "button";
        b.textContent = text;
        b.setAttribute("aria-label", `${text} ${target.name}`);
        b.addEventListener("click", () => this.publish(id, { command: "aim", target: target.name, fire }));
        return b;
      };
      item.append(label, where, aim(false, "Aim"), aim(true, "Aim and fire"));
      list.append(item);
    }
    this.targetBlock.append(heading, list);
  }
}
