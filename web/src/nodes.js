// Every node the broker knows of, from their retained topics, and where
// each message goes.
import { NodeSection } from "./node.js";

function parseJson(text) {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export class NodeList {
  // publish(topic, text) sends a command.
  constructor(container, topics, publish) {
    this.container = container;
    this.topics = topics;
    this.publish = publish;
    this.nodes = new Map();
    this.empty = container.querySelector(".none");
  }

  received(topic, text, retained) {
    const where = this.topics.parse(topic);
    if (!where) {
      return;
    }
    if (where.kind === "result") {
      const message = parseJson(text);
      const node = this.nodes.get(where.node);
      if (!retained && node && message && message.result && message.result !== "delivered") {
        node.showResult(where.id, message);
      }
      return;
    }
    const node = this.section(where.node);
    if (where.kind === "status") {
      node.setStatus(text);
    } else if (where.kind === "launchers") {
      const list = parseJson(text);
      node.setLaunchers(Array.isArray(list) ? list.filter((l) => l && typeof l.id === "string") : []);
    } else if (where.kind === "targets") {
      const list = parseJson(text);
      node.setTargets(Array.isArray(list) ? list.filter((t) => t && typeof t.name === "string") : []);
    }
    if (node.empty) {
      node.letGo();
      node.el.remove();
      this.nodes.delete(where.node);
    }
    this.empty.hidden = this.nodes.size > 0;
  }

  section(name) {
    let node = this.nodes.get(name);
    if (!node) {
      node = new NodeSection(name, (id, payload) =>
        this.publish(this.topics.set(name, id), typeof payload === "string" ? payload : JSON.stringify(payload)),
      );
      this.nodes.set(name, node);
      const after = [...this.nodes.keys()].sort().find((other) => other > name);
      this.container.insertBefore(node.el, after ? this.nodes.get(after).el : null);
    }
    return node;
  }

  // A fresh connection hears every retained topic again: start from them.
  connected() {
    for (const node of this.nodes.values()) {
      node.el.remove();
    }
    this.nodes.clear();
    this.empty.hidden = false;
  }

  lost() {
    for (const node of this.nodes.values()) {
      node.setConnected(false);
    }
  }

  letGo() {
    for (const node of this.nodes.values()) {
      node.letGo();
    }
  }
}
