// The web page in headless chromium against mosquitto_pub, both to the same
// virtual launcher through the same broker and bridge: press to the first
// report at the device, release to the stop; then the page's JS heap over a
// long run of holds.
//
//   node web_bench.mjs [PRESSES] [HEAP_MINUTES]
// (the environment as tests/web/CMakeLists.txt gives it to the tests)
import { spawn } from "node:child_process";
import { once } from "node:events";
import { Bed, monotonicMs, sleep, waitUntil } from "../tests/web/bed.mjs";

const presses = Number(process.argv[2] || 200);
const heapMinutes = Number(process.argv[3] || 10);
const HOLD_MS = 300;

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.round(p * sorted.length) - 1))];
};

// The first report of that word at the device after from.
async function reportAfter(node, device, from, word) {
  const found = await waitUntil(`${word} at ${device}`, () =>
    node.receivedBy(device).find((r) => r.at >= from && r.word === word),
  );
  return found.at;
}

async function mosquittoPub(bed, topic, message) {
  const child = spawn("mosquitto_pub", ["-h", "127.0.0.1", "-p", String(bed.broker.tcpPort), "-t", topic, "-m", message], {
    stdio: "ignore",
  });
  await once(child, "exit");
}

const bed = await Bed.start();
try {
  const [a] = await bed.launchers(3);
  const page = await bed.openPage();
  const card = page.getByRole("group", { name: new RegExp(`\\b${a.id}\\b`) });
  const up = card.getByRole("button", { name: "Up", exact: true });
  await up.waitFor();
  const box = await up.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);

  const page_ = { press: [], release: [] };
  for (let i = 0; i < presses + 10; ++i) {
    const pressed = monotonicMs();
    await page.mouse.down();
    const moved = await reportAfter(bed.node, a.device, pressed, "up");
    await sleep(HOLD_MS);
    const released = monotonicMs();
    await page.mouse.up();
    const stopped = await reportAfter(bed.node, a.device, released, "stop");
    if (i >= 10) { // the first ten warm up
      page_.press.push(moved - pressed);
      page_.release.push(stopped - released);
    }
    await sleep(50);
  }

  const pub = { press: [], release: [] };
  const topic = `korvel/${bed.node.name}/${a.id}/set`;
  for (let i = 0; i < presses + 10; ++i) {
    const pressed = monotonicMs();
    await mosquittoPub(bed, topic, JSON.stringify({ command: "up", for_ms: 600 }));
    const moved = await reportAfter(bed.node, a.device, pressed, "up");
    await sleep(HOLD_MS);
    const released = monotonicMs();
    await mosquittoPub(bed, topic, "stop");
    const stopped = await reportAfter(bed.node, a.device, released, "stop");
    if (i >= 10) {
      pub.press.push(moved - pressed);
      pub.release.push(stopped - released);
    }
    await sleep(50);
  }

  const row = (figure, values) =>
    console.log(`${figure} ${percentile(values, 0.5).toFixed(2)} ${percentile(values, 0.99).toFixed(2)}`);
  row("page-press-to-move", page_.press);
  row("page-release-to-stop", page_.release);
  row("pub-press-to-move", pub.press);
  row("pub-release-to-stop", pub.release);

  // The heap, after a collection, each minute of holding and letting go.
  const cdp = await page.context().newCDPSession(page);
  const heap = async () => {
    await cdp.send("HeapProfiler.collectGarbage");
    return (await cdp.send("Runtime.getHeapUsage")).usedSize;
  };
  const samples = [await heap()];
  const end = Date.now() + heapMinutes * 60000;
  let nextSample = Date.now() + 60000;
  while (Date.now() < end) {
    await page.mouse.down();
    await sleep(HOLD_MS);
    await page.mouse.up();
    await sleep(200);
    if (Date.now() >= nextSample) {
      samples.push(await heap());
      nextSample += 60000;
    }
  }
  samples.push(await heap());
  console.log(`heap-bytes ${samples.join(" ")}`);
} finally {
  await bed.end();
}
