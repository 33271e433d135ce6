// The page: one connection, the nodes it hears of, the login form.
import { pageConfig } from "./config.js";
import { Connection } from "./connection.js";
import { Login } from "./login.js";
import { NodeList } from "./nodes.js";
import { Topics } from "./topics.js";

const config = pageConfig(window.location);
const state = document.getElementById("connection");
const showState = (word, text) => {
  state.dataset.state = word;
  state.textContent = text;
};

if (config.brokerProblem) {
  showState("refused", config.brokerProblem);
} else {
  const topics = new Topics(config.prefix);
  let connection = null;
  const nodes = new NodeList(document.getElementById("nodes"), topics, (topic, text) =>
    connection.publish(topic, text),
  );
  const login = new Login(document.getElementById("login"), (credentials) => connection.connect(credentials));
  connection = new Connection(config.broker, topics.filters(), {
    state: showState,
    message: (topic, text, retained) => nodes.received(topic, text, retained),
    connected: () => {
      login.accepted();
      nodes.connected();
    },
    lost: () => nodes.lost(),
    loginWanted: (refused) => login.ask(refused),
  });
  document.getElementById("broker").textContent = config.broker;
  connection.connect(login.saved());

  // Whatever takes the page from the hand stops what it holds.
  const letGo = () => nodes.letGo();
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "hidden") {
      letGo();
    }
  });
  window.addEventListener("pagehide", letGo);
  window.addEventListener("blur", letGo);
}
