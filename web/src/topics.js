// The topics korvel-mqtt publishes and listens on, under one prefix.

export class Topics {
  constructor(prefix) {
    this.prefix = prefix;
  }

  // What the page listens to: every node's retained state and the results.
  filters() {
    const p = this.prefix;
    return [`${p}/+/status`, `${p}/+/launchers`, `${p}/+/targets`, `${p}/+/+/result`];
  }

  set(node, id) {
    return `${this.prefix}/${node}/${id}/set`;
  }

  // {node, kind} for node topics, {node, id, kind: "result"} for results; null otherwise.
  parse(topic) {
    const head = `${this.prefix}/`;
    if (!topic.startsWith(head)) {
      return null;
    }
    const levels = topic.slice(head.length).split("/");
    if (levels.length === 2 && ["status", "launchers", "targets"].includes(levels[1])) {
      return { node: levels[0], kind: levels[1] };
    }
    if (levels.length === 3 && levels[2] === "result") {
      return { node: levels[0], id: levels[1], kind: "result" };
    }
    return null;
  }
}
