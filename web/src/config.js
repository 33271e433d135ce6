// Where the broker is and which topics are ours, from the page's own address.

// The broker is the origin the page came from (what mosquitto's http_dir
// gives) unless ?broker= names another; ?prefix= as korvel-mqtt's --prefix.
export function pageConfig(location) {
  const params = new URLSearchParams(location.search);
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  const broker = params.get("broker") || `${scheme}//${location.host}/`;
  const prefix = params.get("prefix") || "korvel";
  return { broker, prefix, brokerProblem: brokerProblem(broker) };
}

function brokerProblem(broker) {
  let url;
  try {
    url = new URL(broker);
  } catch {
    return `broker= is not an address: ${broker}`;
  }
  if (url.protocol !== "ws:" && url.protocol !== "wss:") {
    return `broker= takes ws:// or wss://, not ${url.protocol}`;
  }
  return "";
}
