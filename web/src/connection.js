// The one connection to the broker: MQTT over WebSockets through MQTT.js,
// reconnecting by itself, and a login when the broker wants one.
import mqtt from "mqtt";

export const RECONNECT_MS = 2000; // MQTT.js waits this long between tries, well under 5 s

// MQTT 3.1.1 CONNACK codes for a refused login.
const BAD_LOGIN = 4;
const NOT_AUTHORISED = 5;

export class Connection {
  // on: {state(word, text), message(topic, text, retained), connected(), lost(), loginWanted(refused)}
  constructor(broker, filters, on) {
    this.broker = broker;
    this.filters = filters;
    this.on = on;
    this.client = null;
  }

  connect(login) {
    this.close();
    this.login = login;
    this.on.state("connecting", "Connecting…");
    const client = mqtt.connect(this.broker, {
      clientId: `korvel-web-${Math.random().toString(16).slice(2, 10)}`,
      username: login ? login.username : undefined,
      password: login ? login.password : undefined,
      reconnectPeriod: RECONNECT_MS,
      connectTimeout: 4000,
      keepalive: 10,
      clean: true,
      // A command that could not go out now must not go out later.
      queueQoSZero: false,
      resubscribe: false,
    });
    this.client = client;
    client.on("connect", () => {
      client.subscribe(this.filters, { qos: 0 });
      this.on.state("connected", "Connected");
      this.on.connected();
    });
    client.on("message", (topic, payload, packet) => this.on.message(topic, payload.toString(), packet.retain));
    client.on("close", () => {
      if (this.client === client && !this.refused) {
        this.on.state("lost", "Connection lost, retrying…");
      }
      this.on.lost();
    });
    client.on("reconnect", () => {
      this.on.state("lost", "Connection lost, retrying…");
    });
    client.on("error", (error) => {
      if (error.code === BAD_LOGIN || error.code === NOT_AUTHORISED) {
        this.refused = true;
        client.end(true);
        this.on.state("refused", login ? "Login refused" : "The broker wants a login");
        this.on.loginWanted(Boolean(login));
      }
    });
    this.refused = false;
  }

  get connected() {
    return Boolean(this.client && this.client.connected);
  }

  // Commands only while connected, and at most once: QoS 0, not queued.
  publish(topic, text) {
    if (this.connected) {
      this.client.publish(topic, text, { qos: 0, retain: false });
    }
  }

  close() {
    if (this.client) {
      const old = this.client;
      this.client = null;
      old.end(true);
    }
  }
}
