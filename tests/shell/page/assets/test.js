// Drives the bridge from the page's side and reports every check through main.App.Report.
const checks = [];
const check = (name, ok, detail) => checks.push({ name, ok: !!ok, detail: ok ? null : detail });
const same = (name, got, want) =>
  check(name, JSON.stringify(got) === JSON.stringify(want), { got, want });
const outcome = (promise) =>
  promise.then(
    (value) => ({ resolved: value }),
    (error) => ({ rejected: error, type: typeof error }),
  );
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (test, ms = 20000) => {
  for (let waited = 0; !test() && waited < ms; waited += 20) await sleep(20);
  return test();
};

// Subscribed while the page's first script runs: the events the start-up hook emitted before
// the page existed arrive here, in order.
const early = [];
shellEvents.subscribe("early", (n) => early.push(n), -1);

const App = window.bindings.main.App;

async function bridgeChecks() {
  same("bindings namespace lists the bound operations",
    Object.keys(App).sort(),
    ["Dialog", "Echo", "Emit", "Fail", "Fast", "HasContext", "Nothing", "Release", "Report",
     "Scenario", "Slow", "Throw"]);
  check("the page cannot replace the bridge", (() => {
    try { window.bindings = {}; } catch { /* strict mode throws; either way it must stay */ }
    return window.bindings.main.App === App;
  })(), "window.bindings was replaced");

  // The start-up hook has run before any call is served.
  same("first call sees the context", await outcome(App.HasContext()), { resolved: true });

  await until(() => early.length >= 3, 5000);
  same("events emitted before the page was ready arrive in order", early, [1, 2, 3]);

  // Overlap: Slow is issued first and blocks until Release, which is called once Fast resolved.
  const order = [];
  const slow = App.Slow().then((v) => { order.push("slow"); return v; });
  const fast = App.Fast().then((v) => { order.push("fast"); return App.Release().then(() => v); });
  same("overlapping calls: both resolve", [await slow, await fast], ["slow released", "fast"]);
  same("overlapping calls: the fast one completes first", order, ["fast", "slow"]);

  same("values: several arguments", await outcome(App.Echo("x", true, 7)), { resolved: "x+7" });
  same("values: expected<void> resolves with null", await outcome(App.Nothing()), { resolved: null });
  same("rejection: the error text as a plain string", await outcome(App.Fail()),
    { rejected: "open /nope: No such file or directory", type: "string" });
  same("rejection: an exception in the operation", await outcome(App.Throw()),
    { rejected: "main.App.Throw: boom", type: "string" });
  same("bad input: too few arguments", await outcome(App.Echo("x")),
    { rejected: "main.App.Echo: expects 3 argument(s), got 1", type: "string" });
  same("bad input: wrong type", await outcome(App.Echo("x", "yes", 7)),
    { rejected: "main.App.Echo: argument 2 must be a boolean, got string", type: "string" });
  same("bad input: not a whole number", await outcome(App.Echo("x", true, 1.5)),
    { rejected: "main.App.Echo: argument 3 must be an integer, got number", type: "string" });
  const big = await outcome(App.Echo("x", true, 10n));
  check("bad input: an argument JSON cannot carry",
    big.type === "string" && big.rejected.startsWith("main.App.Echo: arguments cannot be sent"),
    big);

  // Malformed calls reject with a plain string: JSON cannot carry a lone UTF-16 surrogate
  // (no UTF-8 form), a BigInt or a cycle; values it turns into null fail the type check.
  const cycle = [];
  cycle.push(cycle);
  const malformed = [
    ["a lone high surrogate", ["\ud800", true, 1], "arguments cannot be sent: a string holds a lone UTF-16 surrogate"],
    ["a lone low surrogate", ["\udc00", true, 1], "arguments cannot be sent: a string holds a lone UTF-16 surrogate"],
    ["a reversed pair inside text", ["a\udc00\ud800b", true, 1], "arguments cannot be sent: a string holds a lone UTF-16 surrogate"],
    ["a lone surrogate in a key", [{ "\ud800": "x" }, true, 1], "arguments cannot be sent: a string holds a lone UTF-16 surrogate"],
    ["a cycle", [cycle, true, 1], "arguments cannot be sent"],
    ["a function", [() => 1, true, 1], "argument 1 must be a string, got null"],
    ["undefined", [undefined, true, 1], "argument 1 must be a string, got null"],
    ["NaN", ["x", true, NaN], "argument 3 must be an integer, got null"],
    ["2^53", ["x", true, 2 ** 53], "argument 3 must be an integer in range, got number"],
    ["too many arguments", ["x", true, 1, 2], "expects 3 argument(s), got 4"],
  ];
  for (const [what, args, reason] of malformed) {
    const got = await outcome(App.Echo(...args));
    check(`malformed call rejects with a string: ${what}`,
      got.type === "string" && got.rejected.startsWith("main.App.Echo: " + reason), got);
  }
  same("a surrogate pair is sent faithfully", await outcome(App.Echo("\ud83d\ude00", true, 1)),
    { resolved: "\ud83d\ude00+1" });

  // Messages that did not come through the bridge reach no operation and get no answer from
  // the back end (WebKit itself settles a dropped reply with undefined).
  const forgedEvents = [];
  shellEvents.subscribe("forged", (n) => forgedEvents.push(n), -1);
  const handler = window.webkit.messageHandlers.vantelio;
  const emit = { kind: "call", name: "main.App.Emit", args: ["forged", 1] };
  const forged = [
    "not json",
    42,
    JSON.stringify(emit),
    JSON.stringify({ token: "guess", ...emit }),
  ].map((m) => outcome(handler.postMessage(m)));
  same("after forged messages the bridge still answers", await outcome(App.Echo("y", false, 1)),
    { resolved: "y-1" });
  await App.Emit("tick-control", 1);
  await sleep(500);
  const settled = await Promise.race([Promise.all(forged), sleep(100).then(() => "pending")]);
  check("forged messages get no answer from the back end",
    settled === "pending" || settled.every((r) => ("resolved" in r && r.resolved === undefined) || r.type === "object"),
    settled);
  same("forged messages run no operation", forgedEvents, []);

  // Events: a delivery limit, unsubscribe, positional data, order.
  const limited = [], all = [], dropped = [];
  shellEvents.subscribe("tick", (n) => limited.push(n), 2);
  shellEvents.subscribe("tick", (n, name) => all.push([n, name]), -1);
  const unsubscribe = shellEvents.subscribe("tick", (n) => dropped.push(n), -1);
  unsubscribe();
  shellEvents.subscribe("tick", () => { throw new Error("a failing callback"); }, -1);
  same("emit resolves", await outcome(App.Emit("tick", 5)), { resolved: null });
  await until(() => all.length >= 5, 5000);
  same("events: every delivery in order with positional data", all,
    [[1, "tick"], [2, "tick"], [3, "tick"], [4, "tick"], [5, "tick"]]);
  same("events: the limit of 2 deliveries holds", limited, [1, 2]);
  same("events: an unsubscribed callback gets nothing", dropped, []);
  const bad = (() => { try { shellEvents.subscribe("x", () => {}, 1.5); return "accepted"; } catch (e) { return e.name; } })();
  same("events: a bad maxCount is refused", bad, "TypeError");

  // Serving the embedded tree: statuses, content types, client routes, no way out.
  const get = async (path) => {
    const r = await fetch(path);
    return [r.status, r.headers.get("content-type"), (await r.text()).includes("Shell test page")];
  };
  same("serving: a client route is the document", await get("/about/deep"),
    [200, "text/html; charset=utf-8", true]);
  same("serving: an asset with its content type", (await get("/assets/test.js")).slice(0, 2),
    [200, "text/javascript; charset=utf-8"]);
  same("serving: a missing asset is a 404", (await get("/assets/missing.js"))[0], 404);
  same("serving: an encoded way out is a 404", (await get("/assets%2f..%2f..%2fetc%2fpasswd"))[0], 404);
  const dots = await (await fetch("/assets/%2e%2e/%2e%2e/%2e%2e/etc/passwd")).text();
  check("serving: dot segments stay inside the tree", !dots.includes("root:"), dots.slice(0, 80));

  // Navigation: our own origin loads in a frame (the control), anything else never does.
  const loaded = [];
  addEventListener("message", (e) => loaded.push(e.data));
  const own = document.createElement("iframe");
  own.src = "/frame.html";
  document.body.append(own);
  const foreign = document.createElement("iframe");
  foreign.src = "data:text/html,<script>parent.postMessage('foreign frame loaded','*')</script>";
  document.body.append(foreign);
  await until(() => loaded.includes("own frame loaded"), 10000);
  await sleep(500);
  same("navigation: a frame may load our own page, not another origin", loaded, ["own frame loaded"]);
  same("navigation: no new windows", window.open("vantelio://app/", "_blank"), null);
  sessionStorage.setItem("marker", "still here");
  location.href = "data:text/html,<title>gone</title>";
  await sleep(200);
  location.href = "https://example.com/";
  await App.Fast();
  await sleep(500);
  same("navigation: the top level stays on our page", [location.origin, document.title],
    ["vantelio://app", "shell test"]);
}

async function dialogChecks() {
  // The driver script cancels the first dialog and chooses a file in the second once the page
  // has read what the chooser lists under each filter.
  same("dialog: cancelled", await outcome(App.Dialog()), { resolved: "" });
  const second = outcome(App.Dialog());
  const folder = await App.Folder();
  // What the chooser shows in the folder under `filter`, once its listing has settled.
  const listing = async (filter, count) => {
    let seen = null;
    for (let waited = 0; waited < 20000; waited += 100) {
      seen = await outcome(App.Chooser(folder, filter));
      if (seen.resolved && seen.resolved.filter === filter && seen.resolved.listed.length === count) break;
      await sleep(100);
    }
    await sleep(300);
    const settled = await outcome(App.Chooser(folder, filter));
    return settled.resolved ?? seen;
  };
  const images = ["DEBIAN.ISO", "Fedora.raw.xz", "armbian.img.gz", "debian-12.iso", "fw.bin",
                  "haos.img.zst", "pi.zip", "raspios.img.xz", "sd.bin.bz2", "x.Iso.Bz2"];
  const others = ["SHA256SUMS", "debian-12.iso.sha256", "notes.txt", "src.tar.xz"];
  const opened = await listing("Disk images", images.length);
  same("dialog: the filters, disk images first", [opened.filters, opened.filter],
    [["Disk images", "All files"], "Disk images"]);
  same("dialog: disk images lists raw and compressed images in any case, nothing else",
    opened.listed, images);
  const all = await listing("All files", images.length + others.length);
  same("dialog: all files lists everything", all.listed, [...images, ...others].sort());
  await App.ListingChecked();
  const chosen = await second;
  check("dialog: chosen file", typeof chosen.resolved === "string" && chosen.resolved === folder + "/DEBIAN.ISO", chosen);
}

// Files dragged from another program and dropped on the window: their paths arrive through the
// shell's event, and the page itself never sees the drag (no DOM drag or drop events, no File,
// no file:// URL) nor goes anywhere.
async function dropChecks() {
  const drops = [];
  shellEvents.subscribe("files:dropped", (...paths) => drops.push(paths), -1);
  const seen = [];
  for (const type of ["dragenter", "dragover", "dragleave", "drop"]) {
    window.addEventListener(type, (e) => {
      e.preventDefault(); // a page that asks for drops: WebKit would hand it the files
      const data = e.dataTransfer;
      seen.push({ type, types: data ? [...data.types] : [], files: data ? data.files.length : 0,
                  uris: data ? data.getData("text/uri-list") : "" });
    }, true);
  }
  const before = location.href;
  await App.DropReady();
  await until(() => drops.length >= 1, 60000);
  await sleep(1500); // a second delivery or a navigation would have come by now
  same("drop: the local files' paths arrive in one event, in order", drops, [await App.DropExpected()]);
  same("drop: the page sees no drag or drop of its own", seen, []);
  same("drop: the page stays where it was", [location.href, document.title], [before, "shell test"]);
}

// Run with the shell's Content-Security-Policy of our own origin.
async function cspChecks() {
  const want = "default-src 'none'; script-src 'self'; style-src 'self'; font-src 'self' data:; " +
    "img-src 'self'; connect-src 'self'; object-src 'none'; frame-src 'none'; " +
    "base-uri 'none'; form-action 'none'";
  const response = await fetch("/");
  same("csp: the document carries the policy", response.headers.get("content-security-policy"), want);
  same("csp: assets do not", (await fetch("/assets/test.js")).headers.get("content-security-policy"), null);

  const violations = [];
  document.addEventListener("securitypolicyviolation", (e) =>
    violations.push([e.effectiveDirective, e.blockedURI]));
  window.inlineRan = false;
  const inline = document.createElement("script");
  inline.textContent = "window.inlineRan = true;";
  document.body.append(inline);
  const image = document.createElement("img");
  const imageDone = new Promise((r) => { image.onload = () => r("loaded"); image.onerror = () => r("error"); });
  image.src = "https://example.com/pixel.png";
  document.body.append(image);
  same("csp: a remote image does not load", await Promise.race([imageDone, sleep(5000).then(() => "pending")]), "error");
  await until(() => violations.length >= 2, 5000);
  same("csp: an inline script does not run", window.inlineRan, false);
  check("csp: the inline script is reported", violations.some(([d, u]) => d === "script-src-elem" && u === "inline"), violations);
  check("csp: the remote image is reported", violations.some(([d, u]) => d === "img-src" && u.startsWith("https://example.com")), violations);
  same("csp: no eval", (() => { try { eval("1"); return "ran"; } catch (e) { return e.name; } })(), "EvalError");

  same("csp: the bridge still answers", await outcome(App.Echo("z", true, 2)), { resolved: "z+2" });
  const ticks = [];
  shellEvents.subscribe("csp-tick", (n) => ticks.push(n), -1);
  await App.Emit("csp-tick", 2);
  await until(() => ticks.length >= 2, 5000);
  same("csp: events still arrive", ticks, [1, 2]);
}

// The web process is killed while a stand-in burn emits progress; the page comes back in a
// new process, and the burn's events reach it.
async function crashChecks() {
  const progress = [];
  shellEvents.subscribe("burn:progress", (n) => progress.push(n), -1);
  const start = await App.PageStarted();
  if (start === 1) {
    await App.StartBurn();
    await until(() => progress.length >= 3, 10000);
    // Killing the page's process ends this script here; the checks go on in the next page.
    const killed = await outcome(App.KillWebProcess());
    check("crash: the web process was killed", false, killed);
    return;
  }
  same("crash: the page came back once", start, 2);
  await until(() => progress.length >= 3, 10000);
  check("crash: the burn's progress reaches the reloaded page, still counting",
    progress.length >= 3 && progress[0] > 3 && progress.every((n, i) => i === 0 || n === progress[i - 1] + 1),
    progress.slice(0, 10));
  same("crash: the bridge answers", await outcome(App.Echo("back", true, 1)), { resolved: "back+1" });
}

// Block device events from udev: a disk that arrives with its partitions, and leaves, gives
// one event each time, with no data values.
async function deviceChecks() {
  const changes = [];
  shellEvents.subscribe("devices:changed", (...data) => changes.push(data), -1);
  const settle = async () => {
    await until(() => changes.length > 0, 5000);
    await sleep(1500); // long past the quiet period: a second event would have come by now
  };
  await sleep(1000);
  changes.length = 0;
  const disk = await outcome(App.AttachDisk());
  check("devices: the disk is attached", typeof disk.resolved === "string", disk);
  await settle();
  same("devices: a disk with its partitions gives one event", changes, [[]]);
  changes.length = 0;
  same("devices: the disk is detached", await outcome(App.DetachDisk(disk.resolved)), { resolved: null });
  await settle();
  same("devices: its removal gives one event", changes, [[]]);
}

(async () => {
  try {
    const scenario = await App.Scenario();
    if (scenario === "dialog") await dialogChecks();
    else if (scenario === "csp") await cspChecks();
    else if (scenario === "crash") await crashChecks();
    else if (scenario === "devices") await deviceChecks();
    else if (scenario === "drop") await dropChecks();
    else if (scenario.startsWith("close-")) return;
    else await bridgeChecks();
  } catch (e) {
    check("the page ran to the end", false, String(e && e.stack || e));
  }
  await App.Report(JSON.stringify(checks));
})();
