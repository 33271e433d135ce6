// A bed for the web page: a real mosquitto on loopback with a TCP listener
// and a websockets listener that serves the built page (http_dir), virtual
// launchers with korvel-mqtt under korvel-sim, and Debian's chromium,
// headless, driven through playwright-core. Nothing leaves the machine.
import { spawn, spawnSync } from "node:child_process";
import { once } from "node:events";
import { mkdtempSync, rmSync, writeFileSync, mkdirSync } from "node:fs";
import { createRequire } from "node:module";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";

const env = (name) => {
  const value = process.env[name];
  if (!value) {
    throw new Error(`${name} is not set (ctest sets it)`);
  }
  return value;
};

export const paths = {
  mosquitto: env("KORVEL_MOSQUITTO"),
  passwd: process.env.KORVEL_MOSQUITTO_PASSWD || "mosquitto_passwd",
  sim: env("KORVEL_SIM_PROGRAM"),
  bridge: env("KORVEL_MQTT_PROGRAM"),
  web: env("KORVEL_WEB_DIR"),
  modules: env("KORVEL_WEB_MODULES"),
  chromium: env("KORVEL_CHROMIUM"),
  artifacts: env("KORVEL_ARTIFACTS"),
};

const modules = createRequire(path.join(paths.modules, "package.json"));
const { chromium } = modules("playwright-core");
export const mqtt = modules("mqtt");

// The retained payload of one topic ("" when none), over the TCP listener.
export async function retained(broker, topic, login = {}) {
  const client = await mqtt.connectAsync(`mqtt://127.0.0.1:${broker.tcpPort}`, { ...login, reconnectPeriod: 0 });
  try {
    const got = new Promise((resolve) => client.on("message", (t, payload) => t === topic && resolve(payload.toString())));
    await client.subscribeAsync(topic);
    return await Promise.race([got, sleep(300).then(() => "")]);
  } finally {
    await client.endAsync(true);
  }
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// CLOCK_MONOTONIC in milliseconds, the clock korvel-sim's --timestamps use.
export const monotonicMs = () => Number(process.hrtime.bigint() / 1000n) / 1000;

export async function waitUntil(what, condition, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await condition();
    if (value) {
      return value;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${what}`);
    }
    await sleep(20);
  }
}

async function freePort() {
  const server = net.createServer();
  server.listen(0, "127.0.0.1");
  await once(server, "listening");
  const { port } = server.address();
  server.close();
  await once(server, "close");
  return port;
}

async function accepts(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1");
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

// mosquitto with a TCP listener for the bridge and a websockets one for the page.
export class Broker {
  constructor(dir, { logins, acl } = {}) {
    this.dir = dir;
    this.logins = logins; // {user: password}; none: anonymous
    this.acl = acl; // an acl_file for them
    this.log = "";
  }

  async start() {
    for (let attempt = 0; attempt < 10; ++attempt) {
      if (!this.tcpPort) {
        this.tcpPort = await freePort();
        this.wsPort = await freePort();
      }
      if (await this.startOnce()) {
        return;
      }
      if (!this.restarting) {
        this.tcpPort = this.wsPort = 0; // taken meanwhile: other ports
      } else {
        await sleep(200); // the same ports, once the old ones have settled
      }
    }
    throw new Error(`mosquitto did not start:\n${this.log}`);
  }

  async startOnce() {
    const conf = path.join(this.dir, "mosquitto.conf");
    let lines = [
      `listener ${this.tcpPort} 127.0.0.1`,
      `listener ${this.wsPort} 127.0.0.1`,
      "protocol websockets",
      `http_dir ${paths.web}`,
      "persistence false",
    ];
    if (this.logins) {
      const file = path.join(this.dir, "passwd");
      writeFileSync(file, "");
      for (const [user, password] of Object.entries(this.logins)) {
        spawnSync(paths.passwd, ["-b", file, user, password], { stdio: "ignore" });
      }
      lines.push("allow_anonymous false", `password_file ${file}`);
      if (this.acl) {
        lines.push(`acl_file ${this.acl}`);
      }
    } else {
      lines.push("allow_anonymous true");
    }
    if (process.getuid && process.getuid() === 0) {
      lines.push("user root"); // else it drops to "mosquitto" and cannot read our files
    }
    writeFileSync(conf, lines.join("\n") + "\n");
    const child = spawn(paths.mosquitto, ["-c", conf], { stdio: ["ignore", "pipe", "pipe"] });
    child.stdout.on("data", (d) => (this.log += d));
    child.stderr.on("data", (d) => (this.log += d));
    let exited = false;
    child.once("exit", () => (exited = true));
    this.child = child;
    const deadline = Date.now() + 10000;
    while (Date.now() < deadline) {
      if (exited) {
        return false;
      }
      if ((await accepts(this.tcpPort)) && (await accepts(this.wsPort))) {
        return true;
      }
      await sleep(20);
    }
    return false;
  }

  get pageUrl() {
    return `http://127.0.0.1:${this.wsPort}/`;
  }

  async stop() {
    if (this.child && this.child.exitCode === null && this.child.signalCode === null) {
      const gone = once(this.child, "exit");
      this.child.kill("SIGKILL");
      await gone;
    }
    this.child = null;
  }

  async restart() {
    await this.stop();
    this.restarting = true;
    await this.start();
  }
}

// korvel-sim with korvel-mqtt under it: what each launcher received, with
// korvel-sim's monotonic timestamps.
export class Node {
  constructor(dir, broker, { name = "desk", launchers = 3, username, password } = {}) {
    this.name = name;
    this.control = path.join(dir, `${name}-control`);
    this.received = []; // {at, launcher: "BBB/DDD", word}
    this.output = "";
    const bridgeArgs = ["--broker", `127.0.0.1:${broker.tcpPort}`, "--node", name, "--poll", "200",
      // Its own broker: no other machine to share a node with, and a minimal root has no /etc/machine-id.
      "--machine-id", "web-test"];
    if (username) {
      const file = path.join(dir, `${name}-password`);
      writeFileSync(file, `${password}\n`);
      bridgeArgs.push("--username", username, "--password-file", file);
    }
    const config = path.join(dir, `${name}-config`);
    mkdirSync(path.join(config, "korvel"), { recursive: true });
    this.targetsFile = path.join(config, "korvel", "targets.conf");
    this.child = spawn(
      paths.sim,
      ["--launchers", String(launchers), "--timestamps", "--control", this.control, "--", paths.bridge, ...bridgeArgs],
      { stdio: ["ignore", "pipe", "pipe"], env: { ...process.env, XDG_CONFIG_HOME: config } },
    );
    const lines = readline.createInterface({ input: this.child.stdout });
    lines.on("line", (line) => {
      this.output += line + "\n";
      const m = /^(\d+\.\d+) launcher \d+ \((\d+\/\d+)\) received (\S+):/.exec(line);
      if (m) {
        this.received.push({ at: Number(m[1]) * 1000, launcher: m[2], word: m[3] });
      }
    });
    this.child.stderr.on("data", (d) => (this.output += d));
  }

  // What the launcher at BBB/DDD received, in order.
  receivedBy(launcher) {
    return this.received.filter((r) => r.launcher === launcher);
  }

  wordsOf(launcher) {
    return this.receivedBy(launcher).map((r) => r.word);
  }

  // A line for korvel-sim's --control FIFO.
  tell(line) {
    writeFileSync(this.control, line + "\n");
  }

  // A bridge that cannot stop its turrets would hold korvel-sim for ever:
  // after a while it is killed, and that is an error of its own.
  async end(signal = "SIGTERM", patienceMs = 20000) {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      const gone = once(this.child, "exit");
      this.child.kill(signal);
      let timer;
      const late = new Promise((resolve) => (timer = setTimeout(() => resolve(false), patienceMs)));
      const ended = await Promise.race([gone.then(() => true), late]);
      clearTimeout(timer); // else it holds the process up after a case that ends without exit()
      if (!ended) {
        this.child.kill("SIGKILL");
        await gone;
        throw new Error(`korvel-sim and korvel-mqtt had not ended ${patienceMs} ms after ${signal}`);
      }
    }
  }
}

// Chromium as Debian ships it, kept off the network: no background
// services, no component updates, no first-run work, no sync, and no name
// resolves but loopback's.
export async function launchBrowser() {
  return chromium.launch({
    executablePath: paths.chromium,
    headless: true,
    args: [
      "--disable-background-networking",
      "--disable-component-update",
      "--no-first-run",
      "--disable-sync",
      "--disable-default-apps",
      "--disable-domain-reliability",
      "--no-pings",
      "--disable-breakpad",
      "--disable-crash-reporter",
      "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1",
    ],
  });
}

// The whole bed; end() takes it all down, whatever state a case left it in.
export class Bed {
  static async start({ logins, acl, bridgeLogin, launchers = 3, beforeNode } = {}) {
    const bed = new Bed();
    bed.outside = [];
    bed.dir = mkdtempSync(path.join(os.tmpdir(), "korvel-web-"));
    bed.broker = new Broker(bed.dir, { logins, acl });
    await bed.broker.start();
    if (beforeNode) {
      await beforeNode(bed);
    }
    bed.node = new Node(bed.dir, bed.broker, { launchers, ...(bridgeLogin || {}) });
    bed.browser = await launchBrowser();
    return bed;
  }

  async openPage({ viewport = { width: 390, height: 844 }, colorScheme = "light", query = "" } = {}) {
    const context = await this.browser.newContext({ viewport, colorScheme, hasTouch: false });
    // The page fetches nothing from elsewhere: no CDN, no fonts.
    context.on("request", (request) => {
      const { hostname, protocol } = new URL(request.url());
      if (protocol !== "data:" && protocol !== "blob:" && hostname !== "127.0.0.1") {
        this.outside.push(request.url());
      }
    });
    const page = await context.newPage();
    page.on("pageerror", (e) => (this.pageErrors = (this.pageErrors || "") + e.message + "\n"));
    await page.goto(this.broker.pageUrl + query);
    return page;
  }

  // The node's launchers as its retained list has them, once there are count:
  // [{id, index, device: "BBB/DDD"}], in index order.
  async launchers(count, login) {
    return waitUntil(`${count} launchers in the retained list`, async () => {
      const text = await retained(this.broker, `korvel/${this.node.name}/launchers`, login);
      const list = text ? JSON.parse(text) : [];
      return list.length === count
        ? list.map((l) => ({ id: l.id, index: l.index, device: `${l.bus}/${l.address}` })).sort((a, b) => a.index - b.index)
        : null;
    });
  }

  screenshotPath(name) {
    mkdirSync(paths.artifacts, { recursive: true });
    return path.join(paths.artifacts, `web-${name}.png`);
  }

  async end() {
    await this.browser?.close().catch(() => {});
    await this.node?.end().catch((e) => {
      console.error(e.message);
      this.endFailed = true;
    });
    await this.broker?.stop().catch(() => {});
    if (this.dir) {
      rmSync(this.dir, { recursive: true, force: true });
    }
  }
}
