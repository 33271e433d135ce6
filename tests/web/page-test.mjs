// The web page in headless chromium against a real broker, bridge and
// virtual launchers: `node page-test.mjs CASE` runs one case (ctest runs
// each on its own, side by side).
import assert from "node:assert/strict";
import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import { Bed, monotonicMs, sleep, waitUntil } from "./bed.mjs";

// The moves a launcher received from `from` on, and when.
function movesSince(node, device, from) {
  return node.receivedBy(device).filter((r) => r.at >= from);
}

async function press(page, button, ms) {
  await button.scrollIntoViewIfNeeded();
  const box = await button.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await sleep(ms);
  await page.mouse.up();
}

async function cardOf(page, id) {
  const card = page.getByRole("group", { name: new RegExp(`\\b${id.replace(".", "\\.")}\\b`) });
  await card.waitFor();
  return card;
}

async function connected(page) {
  await waitUntil("the page to connect", async () => (await page.locator("#connection").textContent()) === "Connected");
}

// The stop that ended a hold, and the words that came before it.
async function heldThenStopped(node, device, from) {
  await waitUntil(`a stop at ${device}`, () => movesSince(node, device, from).some((r) => r.word === "stop"));
  const moves = movesSince(node, device, from);
  const stop = moves.findIndex((r) => r.word === "stop");
  return { before: moves.slice(0, stop), stop: moves[stop] };
}

const cases = {
  async "nodes-and-launchers-appear"(bed) {
    const launchers = await bed.launchers(3);
    const page = await bed.openPage();
    const region = page.getByRole("region", { name: /desk/ });
    await region.waitFor();
    for (const l of launchers) {
      const card = await cardOf(page, l.id);
      assert.match(await card.textContent(), new RegExp(`index ${l.index}`));
    }
    await cardOf(page, "All launchers of desk");
    assert.match(await region.getAttribute("aria-label"), /online/);

    // A launcher plugged in and one pulled out come and go without a reload;
    // a hold under way on another card goes on meanwhile.
    const up = (await cardOf(page, launchers[1].id)).getByRole("button", { name: "Up", exact: true });
    const box = await up.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    const from = monotonicMs();
    await page.mouse.down();
    bed.node.tell("plug");
    await waitUntil("a fourth card", async () => (await region.getByRole("group", { name: /^Launcher / }).count()) === 4);
    await sleep(300);
    const released = monotonicMs();
    await page.mouse.up();
    const { stop } = await heldThenStopped(bed.node, launchers[1].device, from);
    assert.ok(stop.at >= released, "the hold was cut short by the new card");
    bed.node.tell("unplug 0");
    await waitUntil("the first card gone", async () => (await page.getByRole("group", { name: launchers[0].id, exact: true }).count()) === 0 &&
      (await region.getByRole("group", { name: /^Launcher / }).count()) === 3);
    assert.equal(bed.pageErrors, undefined);
  },

  async "a-hold-moves-while-held"(bed) {
    const [a, b] = await bed.launchers(3);
    const page = await bed.openPage();
    const card = await cardOf(page, a.id);
    const from = monotonicMs();
    await press(page, card.getByRole("button", { name: "Up", exact: true }), 1000);
    const { before, stop } = await heldThenStopped(bed.node, a.device, from);
    assert.ok(before.length >= 2, "the hold renews its move");
    assert.ok(before.every((r) => r.word === "up"), `only up before the stop: ${before.map((r) => r.word)}`);
    const moved = stop.at - before[0].at;
    assert.ok(moved > 850 && moved < 1200, `moved ${moved} ms for a 1 s hold`);
    await sleep(800); // long past the last lease
    assert.equal(movesSince(bed.node, a.device, stop.at + 1).length, 0, "nothing after the stop");
    assert.equal(bed.node.wordsOf(b.device).length, 0, "another launcher got nothing");

    // A tap nudges: 100 ms, then the turret stands.
    const tap = monotonicMs();
    await press(page, card.getByRole("button", { name: "Left", exact: true }), 20);
    const nudge = await heldThenStopped(bed.node, a.device, tap);
    assert.equal(nudge.before[0].word, "left");
    const nudged = nudge.stop.at - nudge.before[0].at;
    assert.ok(nudged > 80 && nudged < 250, `a tap moved ${nudged} ms`);

    // Fire is a tap too; the card for all reaches every launcher.
    const fire = monotonicMs();
    await card.getByRole("button", { name: "Fire" }).click();
    await waitUntil("the shot", () => movesSince(bed.node, a.device, fire).some((r) => r.word === "fire"));
    const all = await cardOf(page, "All launchers of desk");
    const allFrom = monotonicMs();
    await press(page, all.getByRole("button", { name: "Down right" }), 300);
    for (const l of [a, b]) {
      const { before: moves } = await heldThenStopped(bed.node, l.device, allFrom);
      assert.equal(moves[0].word, "right+down");
    }
  },

  async "a-page-that-goes-away-stops-the-turret"(bed) {
    const [a, b] = await bed.launchers(3);
    // The page closed mid-hold, and a browser killed outright: no word from it at all.
    const endings = [
      { launcher: a, end: async (page) => page.close({ runBeforeUnload: false }) },
      {
        launcher: b,
        end: async () => {
          process.kill(-browserPid(), "SIGKILL"); // its group: the renderers too
        },
      },
    ];
    for (const { launcher, end } of endings) {
      const page = await bed.openPage();
      const button = (await cardOf(page, launcher.id)).getByRole("button", { name: "Right", exact: true });
      await button.scrollIntoViewIfNeeded();
      const box = await button.boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      const from = monotonicMs();
      await page.mouse.down();
      await waitUntil("the move", () => movesSince(bed.node, launcher.device, from).length > 0);
      await sleep(300);
      const ended = monotonicMs();
      await end(page);
      const { stop } = await heldThenStopped(bed.node, launcher.device, from);
      assert.ok(stop.at - ended < 1000, `stopped ${stop.at - ended} ms after the page went`);
    }
  },

  async "it-reconnects-after-a-broker-restart"(bed) {
    const [a] = await bed.launchers(3);
    const page = await bed.openPage();
    const card = await cardOf(page, a.id);
    await connected(page);
    await bed.broker.restart();
    // Lost, then back by itself (the bridge too), and it steers again.
    await waitUntil("the page to reconnect", async () => (await page.locator("#connection").textContent()) === "Connected", 20000);
    await waitUntil("the card back and enabled", async () =>
      (await card.count()) === 1 && (await card.getByRole("button", { name: "Up", exact: true }).isEnabled()),
    20000);
    const from = monotonicMs();
    await press(page, card.getByRole("button", { name: "Up", exact: true }), 400);
    const { before } = await heldThenStopped(bed.node, a.device, from);
    assert.equal(before[0].word, "up");
  },

  async "a-node-that-goes-offline-is-shown-offline"(bed) {
    const [a] = await bed.launchers(3);
    const page = await bed.openPage();
    const card = await cardOf(page, a.id);
    await bed.node.end("SIGTERM");
    const region = page.getByRole("region", { name: /desk/ });
    await waitUntil("offline", async () => /offline/.test(await region.getAttribute("aria-label")));
    assert.match(await region.textContent(), /offline/);
    assert.equal(await card.getByRole("button", { name: "Up", exact: true }).isDisabled(), true);
    assert.equal(await card.getByRole("button", { name: "Fire" }).isDisabled(), true);
    await page.screenshot({ path: bed.screenshotPath("offline"), fullPage: true });
  },

  // Under the example ACL: the bridge as its node, the page as its user "phone".
  async "a-login-is-refused-and-another-accepted"(bed) {
    const [a] = await bed.launchers(3, { username: "desk", password: "the node's" });
    const page = await bed.openPage();
    const form = page.locator("#login");
    await form.waitFor({ state: "visible" });
    assert.match(await page.locator("#connection").textContent(), /wants a login/);
    await form.getByLabel("User name").fill("phone");
    await form.getByLabel("Password").fill("wrong one");
    await form.getByRole("button", { name: "Log in" }).click();
    await waitUntil("the refusal", async () => /refused/i.test(await form.textContent()) && (await form.isVisible()));
    await page.screenshot({ path: bed.screenshotPath("login-refused") });
    await form.getByLabel("User name").fill("phone");
    await form.getByLabel("Password").fill("right one");
    await form.getByRole("button", { name: "Log in" }).click();
    await connected(page);
    const card = await cardOf(page, a.id);
    // The ACL lets it steer and hear what became of it.
    const from = monotonicMs();
    await press(page, card.getByRole("button", { name: "Down", exact: true }), 300);
    const { before } = await heldThenStopped(bed.node, a.device, from);
    assert.equal(before[0].word, "down");
    await bed.node.tell(`fault ${a.index} control EIO`);
    await card.getByRole("button", { name: "Fire" }).click();
    await waitUntil("the result on the card", async () => /^gone/.test(await card.getByRole("status").textContent()));
    // The password stays with the tab: not in the address, not in localStorage.
    assert.ok(!page.url().includes("right"), page.url());
    assert.equal(await page.evaluate(() => localStorage.length), 0);
    assert.match(await page.evaluate(() => sessionStorage.getItem("korvel-login")), /right one/);
    // and a reload of the tab logs in by itself.
    await page.reload();
    await connected(page);
  },

  async "the-phone-layout-fits-and-the-desktop-has-columns"(bed) {
    await bed.launchers(3);
    writeFileSync(bed.node.targetsFile, "[target door]\nright-ms = 1500\nup-ms = 400\n\n[target window-left]\nright-ms = 300\nup-ms = 100\nlauncher = 1-2\n");
    for (const [name, viewport] of [["phone-360", { width: 360, height: 640 }], ["phone-390", { width: 390, height: 844 }]]) {
      for (const colorScheme of ["light", "dark"]) {
        const page = await bed.openPage({ viewport, colorScheme });
        await cardOf(page, "All launchers of desk");
        await page.getByRole("button", { name: "Aim and fire window-left" }).waitFor();
        const fit = await page.evaluate(() => ({
          scroll: document.documentElement.scrollWidth,
          width: document.documentElement.clientWidth,
          small: [...document.querySelectorAll("button")]
            .filter((b) => b.checkVisibility())
            .map((b) => ({ name: b.getAttribute("aria-label") || b.textContent, r: b.getBoundingClientRect() }))
            .filter(({ r }) => r.width < 44 || r.height < 44)
            .map(({ name, r }) => `${name} ${r.width}x${r.height}`),
        }));
        assert.ok(fit.scroll <= fit.width, `${name}: scrolls sideways (${fit.scroll} > ${fit.width})`);
        assert.deepEqual(fit.small, [], `${name}: buttons under 44x44`);
        await page.screenshot({ path: bed.screenshotPath(`${name}-${colorScheme}`), fullPage: true });
        await page.context().close();
      }
    }
    const desktop = await bed.openPage({ viewport: { width: 1280, height: 800 } });
    await cardOf(desktop, "All launchers of desk");
    const tops = await desktop.evaluate(() => [...document.querySelectorAll(".card")].map((c) => c.getBoundingClientRect().top));
    assert.ok(tops.filter((t) => t === tops[0]).length >= 3, `cards side by side: ${tops}`);
    await desktop.screenshot({ path: bed.screenshotPath("desktop-1280"), fullPage: true });
  },

  async "the-keyboard-steers-the-focused-card"(bed) {
    const [a, b] = await bed.launchers(3);
    const page = await bed.openPage({ viewport: { width: 1280, height: 800 } });
    const card = await cardOf(page, b.id);
    await card.focus();
    const keys = [
      { key: "Numpad8", word: "up" },
      { key: "ArrowLeft", word: "left" },
      { key: "Numpad3", word: "right+down" },
    ];
    for (const { key, word } of keys) {
      const from = monotonicMs();
      await page.keyboard.down(key);
      await sleep(400);
      await page.keyboard.up(key);
      const { before, stop } = await heldThenStopped(bed.node, b.device, from);
      assert.equal(before[0].word, word, key);
      const moved = stop.at - before[0].at;
      assert.ok(moved > 300 && moved < 600, `${key} held 400 ms moved ${moved} ms`);
    }
    // 0 and Enter fire; 5 and Space stop a move the keyboard did not start.
    for (const { key, word } of [{ key: "Numpad0", word: "fire" }, { key: "Enter", word: "fire" }, { key: "Numpad5", word: "stop" }, { key: " ", word: "stop" }]) {
      const from = monotonicMs();
      await page.keyboard.press(key);
      await waitUntil(`${word} for ${key}`, () => movesSince(bed.node, b.device, from).some((r) => r.word === word));
    }
    assert.equal(bed.node.wordsOf(a.device).length, 0, "the card without focus got nothing");

    // With the focus on a button, the keys still mean what they mean on the
    // card: Space on Fire stops and does not fire, Enter on Stop fires.
    for (const { button, key, word, not } of [
      { button: "Fire", key: " ", word: "stop", not: "fire" },
      { button: "Stop", key: "Enter", word: "fire", not: "stop" },
    ]) {
      await card.getByRole("button", { name: button }).focus();
      const from = monotonicMs();
      await page.keyboard.press(key);
      await waitUntil(`${word} for ${key} on ${button}`, () => movesSince(bed.node, b.device, from).some((r) => r.word === word));
      await sleep(300);
      assert.deepEqual(movesSince(bed.node, b.device, from).map((r) => r.word), [word], `${key} on ${button}`);
    }
  },

  async "targets-are-listed-and-aimed-at"(bed) {
    const [a, b] = await bed.launchers(3);
    const page = await bed.openPage();
    await cardOf(page, a.id);
    writeFileSync(bed.node.targetsFile, `[settings]\npark-ms = 200\n\n[target door]\nright-ms = 100\nup-ms = 50\nlauncher = ${b.id}\n`);
    const aim = page.getByRole("button", { name: "Aim and fire door" });
    await aim.waitFor();
    assert.match(await page.getByRole("region", { name: /desk/ }).textContent(), new RegExp(`door.*launcher ${b.id}`));
    const from = monotonicMs();
    await aim.click();
    await waitUntil("the shot", () => movesSince(bed.node, b.device, from).some((r) => r.word === "fire"));
    assert.deepEqual(movesSince(bed.node, b.device, from).map((r) => r.word), ["left+down", "stop", "right+up", "stop", "right", "stop", "fire"]);
    assert.equal(bed.node.wordsOf(a.device).length, 0);
  },

  async "a-result-that-is-not-delivered-shows-on-its-card"(bed) {
    const [a] = await bed.launchers(3);
    const page = await bed.openPage();
    const card = await cardOf(page, a.id);
    // korvel-sim numbers its launchers in libusb's order, as the bridge's index does.
    bed.node.tell(`fault ${a.index} control EIO`);
    await waitUntil("the fault set", () => /control/.test(bed.node.output));
    await card.getByRole("button", { name: "Fire" }).click();
    const result = card.getByRole("status");
    await waitUntil("gone on the card", async () => /^gone: .*EIO/.test(await result.textContent()));
    // and a few seconds later it is gone again.
    await waitUntil("the result cleared", async () => (await result.textContent()) === "", 8000);
  },
};

// The chromium this test process started (playwright-core runs it as our
// child, leading a process group of its own).
function browserPid() {
  for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const [, comm, rest] = /^\d+ \((.*)\) (.*)$/.exec(stat.trim());
      if (rest.split(" ")[1] === String(process.pid) && comm.startsWith("chrom")) {
        return Number(pid);
      }
    } catch {
      // gone meanwhile
    }
  }
  throw new Error("no browser process of ours to kill");
}

const name = process.argv[2];
if (!cases[name]) {
  console.error(`usage: node page-test.mjs CASE\ncases: ${Object.keys(cases).join(" ")}`);
  process.exit(2);
}
const bed = await Bed.start(
  name === "a-login-is-refused-and-another-accepted"
    ? {
        logins: { desk: "the node's", phone: "right one" },
        acl: process.env.KORVEL_EXAMPLE_ACL,
        bridgeLogin: { username: "desk", password: "the node's" },
      }
    : {},
);
let failed = false;
try {
  await cases[name](bed);
  assert.deepEqual(bed.outside, [], "the page asked for something beyond loopback");
} catch (e) {
  failed = true;
  console.error(e);
  console.error(`--- korvel-sim and korvel-mqtt:\n${bed.node.output}\n--- mosquitto:\n${bed.broker.log}`);
  if (bed.pageErrors) {
    console.error(`--- page errors:\n${bed.pageErrors}`);
  }
} finally {
  await bed.end();
}
process.exit(failed || bed.endFailed ? 1 : 0);
