"use strict";
// The injected page script, run in a fresh VM context per test with a small fake window,
// history, clock and framework backend.
const { test } = require("node:test");
const assert = require("node:assert/strict");
const vm = require("node:vm");
const { execFileSync } = require("node:child_process");

const tool = process.env.SORVANE_PRINT_BRIDGE_SCRIPT;
assert.ok(tool, "SORVANE_PRINT_BRIDGE_SCRIPT must name the print_bridge_script program");
const scriptFor = (hostKind) => execFileSync(tool, [hostKind], { encoding: "utf8" });
const script = scriptFor("vst3");

function makePage(options = {}) {
  const { pathname = "/vst", backend = true, backendListens = true, customEvent = true } = options;
  const windowListeners = [];
  const backendListeners = {};
  const sent = [];
  const timers = [];
  const consoleLines = [];
  const dispatched = [];
  const clock = { now: 1700000000000 };

  const location = { pathname, get href() { return "http://127.0.0.1:8000" + this.pathname; } };
  const history = {
    pushState(state, title, url) { location.pathname = url; return "pushed:" + url; },
    replaceState(state, title, url) { location.pathname = url; return "replaced:" + url; },
  };

  const window = {
    location,
    history,
    addEventListener(type, listener, capture) { windowListeners.push({ type, listener, capture: !!capture }); },
    dispatchEvent(event) {
      dispatched.push(event);
      if (window.failDispatch) throw new Error("dispatch broke");
      return true;
    },
    document: {
      createEvent(kind) {
        return { kind, initCustomEvent(type, bubbles, cancelable, detail) { Object.assign(this, { type, bubbles, cancelable, detail }); } };
      },
    },
  };
  if (customEvent) {
    window.CustomEvent = function (type, init) {
      this.type = type; this.bubbles = init.bubbles; this.cancelable = init.cancelable; this.detail = init.detail;
    };
  }
  if (backend) {
    const b = {
      // The framework turns the object into JSON text: an object that cannot be turned into
      // JSON makes the call throw.
      emitEvent(id, object) { sent.push({ id, object: JSON.parse(JSON.stringify(object)), keys: Object.keys(object) }); },
    };
    if (backendListens) {
      b.addEventListener = (id, fn) => { (backendListeners[id] = backendListeners[id] || []).push(fn); };
    }
    window.__JUCE__ = { backend: b };
  }

  const context = vm.createContext({
    window,
    history,
    setTimeout: (fn, ms) => { timers.push({ fn, ms }); return timers.length; },
    console: { info: (...args) => consoleLines.push(args) },
  });
  vm.runInContext("Date.now = function () { return __clock.now; };", Object.assign(context, { __clock: clock }));

  const page = {
    window, history, sent, timers, consoleLines, dispatched, clock, windowListeners, backendListeners,
    run(text = script) { vm.runInContext(text, context); },
    // Payloads made inside the page's realm, with its prototypes, as a page makes them.
    make(expression) { return vm.runInContext("(" + expression + ")", context); },
    runTimers() { const due = timers.splice(0); due.forEach((t) => t.fn()); },
    fire(type, event = {}) {
      event.type = type;
      windowListeners.filter((l) => l.type === type).forEach((l) => l.listener(event));
    },
    nativeEvent(id, payload) { (backendListeners[id] || []).forEach((fn) => fn(payload)); },
    diagnostics(type) {
      return sent.filter((s) => s.id === "svWebViewDiagnostic" && (!type || s.object.type === type)).map((s) => s.object);
    },
    invokes() { return sent.filter((s) => s.id === "__juce__invoke").map((s) => s.object); },
    complete(promiseId, result) { page.nativeEvent("__juce__complete", { promiseId, result }); },
  };
  return page;
}

// Objects made inside the VM context have that context's prototypes.
const plain = (value) => JSON.parse(JSON.stringify(value));
const flush = () => new Promise((resolve) => setImmediate(resolve));

const methodTable = [
  ["startLoginPairing", [], {}],
  ["pollLogin", [], {}],
  ["pollLogin", ["dev-1"], { deviceCode: "dev-1" }],
  ["beginExternalAuthCallback", [], {}],
  ["pollExternalAuthCallback", [{ requestId: "r1" }], { requestId: "r1" }],
  ["cancelExternalAuthCallback", [{ requestId: "r1" }], { requestId: "r1" }],
  ["logout", [], {}],
  ["getAuthState", [], {}],
  ["openFilePicker", [], {}],
  ["uploadLocalFile", ["f1"], { fileId: "f1" }],
  ["importFromUrl", ["https://a.example/Été – Take №1 音楽 🎵.wav"], { url: "https://a.example/Été – Take №1 音楽 🎵.wav" }],
  ["getStudioSnapshot", ["a1"], { audioId: "a1" }],
  ["queueUpscale", [{ audioId: "a1" }], { audioId: "a1" }],
  ["queueStemSplit", [{ audioId: "a1" }], { audioId: "a1" }],
  ["queueMaster", [{ audioId: "a1" }], { audioId: "a1" }],
  ["runWorkflow", ["texte brut – 音楽 🎵\u2028"], "texte brut – 音楽 🎵\u2028"],
  ["refreshDownloadUrls", ["a1"], { audioId: "a1" }],
  ["downloadArtifactToCache", ["x1"], { artifactId: "x1" }],
  ["beginCachedArtifactWrite", [{ filename: "Été – Take №1 音楽 🎵.wav", size: 4 }], { filename: "Été – Take №1 音楽 🎵.wav", size: 4 }],
  ["appendCachedArtifactChunk", [{ transferId: "t", chunkIndex: 0, data: "QUJD" }], { transferId: "t", chunkIndex: 0, data: "QUJD" }],
  ["finishCachedArtifactWrite", [{ transferId: "t" }], { transferId: "t" }],
  ["cancelCachedArtifactWrite", [], {}],
  ["beginDragOutArtifact", ["x1"], { artifactId: "x1" }],
  ["beginDragOutArtifact", [{ nativeFileId: "n1" }], { nativeFileId: "n1" }],
  ["beginDragOutArtifact", [null], {}],
  ["readDroppedFileChunk", [{ fileId: "f", offset: 0, size: 8 }], { fileId: "f", offset: 0, size: 8 }],
  ["releaseDroppedFile", [{ fileId: "f" }], { fileId: "f" }],
  ["openExternalUrl", [{ url: "https://a.example/connexion/Été?state=音楽#🎵" }], { url: "https://a.example/connexion/Été?state=音楽#🎵" }],
  ["revealArtifact", ["x1"], { artifactId: "x1" }],
  ["exportArtifactToFolder", ["x1"], { artifactId: "x1" }],
  ["getMixSessionState", ["a1"], { audioId: "a1" }],
  ["setMixSessionState", ["a1", { gain: 1 }], { audioId: "a1", state: { gain: 1 } }],
  ["logEvent", [{ message: "café – 音楽 🎵" }], { message: "café – 音楽 🎵" }],
  ["logEvent", [0], {}],
  ["getBridgeHealth", [], {}],
];

test("the filled script is ES5 in one function, with every placeholder filled", () => {
  for (const placeholder of ["__SV_BRIDGE_VERSION__", "__SV_PLUGIN_VERSION__", "__SV_RELEASE_TAG__", "__SV_HOST_KIND__", "__SV_PLATFORM__"]) {
    assert.equal(script.includes(placeholder), false, placeholder);
  }
  const code = script.replace(/\/\/[^\n]*/g, "").replace(/"(?:[^"\\\n]|\\.)*"/g, '""');
  for (const es6 of [/=>/, /\blet\b/, /\bconst\b/, /\bclass\b/, /`/]) {
    assert.doesNotMatch(code, es6);
  }
  assert.match(script, /^\n\(function \(\) \{/);
  assert.match(script.trimEnd(), /\}\)\(\);$/);
});

test("page object: six version fields, then the 31 methods in order", () => {
  const page = makePage();
  page.run();
  const keys = Object.keys(page.window.__SV_NATIVE__);
  const methods = [...new Set(methodTable.map((row) => row[0]))];
  assert.deepEqual(keys, ["version", "bridgeVersion", "pluginVersion", "releaseTag", "hostKind", "platform", ...methods]);
  assert.equal(methods.length, 31);
  const native = page.window.__SV_NATIVE__;
  assert.deepEqual([native.version, native.bridgeVersion, native.pluginVersion, native.releaseTag, native.hostKind],
                   ["0.1.0", "0.1.0", "1.1.12", "vst-v1.1.12", "vst3"]);
  assert.match(native.platform, /^(linux|windows|macos)$/);

  const standalone = makePage();
  standalone.run(scriptFor("standalone"));
  assert.equal(standalone.window.__SV_NATIVE__.hostKind, "standalone");

  const installed = page.diagnostics("native-bridge-installed");
  assert.equal(installed.length, 1);
  assert.deepEqual(page.sent.find((s) => s.object.type === "native-bridge-installed").keys,
                   ["message", "version", "pluginVersion", "releaseTag", "hostKind", "platform", "type", "href", "timestamp"]);
  assert.deepEqual(installed[0].message, "Native bridge installed");
  assert.equal(installed[0].hostKind, "vst3");
  assert.equal(installed[0].href, "http://127.0.0.1:8000/vst");
  assert.match(installed[0].timestamp, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
});

test("every method sends its payload shape through svBridgeCall", () => {
  const page = makePage();
  page.run();
  methodTable.forEach(([method, args], index) => {
    page.window.__SV_NATIVE__[method](...args);
    const invoke = page.invokes()[index];
    assert.deepEqual(invoke, { name: "svBridgeCall", params: [method, methodTable[index][2]], resultId: index + 1 }, method);
  });
});

test("completions are matched by id in any order; unknown and used ids are ignored", async () => {
  const page = makePage();
  page.run();
  const native = page.window.__SV_NATIVE__;
  const settled = [];
  native.getAuthState().then((r) => settled.push(["auth", r]));
  native.getBridgeHealth().then((r) => settled.push(["health", r]));

  page.complete(99, { ok: true });
  page.complete(undefined, { ok: true });
  page.nativeEvent("__juce__complete", null);
  page.complete(2, { ok: true, message: "health" });
  page.complete(2, { ok: false });
  page.complete(1, { loggedIn: false });
  await flush();

  assert.deepEqual(settled, [["health", { ok: true, message: "health" }], ["auth", { loggedIn: false }]]);
});

test("bridge-call and bridge-result report each call except chunk uploads", async () => {
  const page = makePage();
  page.run();
  const native = page.window.__SV_NATIVE__;

  const replies = [
    ["pollLogin", { status: "unsupported", method: "pollLogin", message: "pollLogin is not implemented in this native skeleton yet." }],
    ["openExternalUrl", { ok: false, status: "error", url: "https://a.example/Été?state=音楽", message: "Le système a refusé – 音楽 🎵" }],
    ["getAuthState", { loggedIn: false }],
    ["logout", { ok: true }],
    ["appendCachedArtifactChunk", { ok: true, status: "written" }],
  ];
  const results = replies.map(([method]) => native[method]({}));
  replies.forEach(([, reply], index) => page.complete(index + 1, reply));
  assert.deepEqual(await Promise.all(results), replies.map((row) => row[1]));

  const calls = page.diagnostics("bridge-call");
  assert.deepEqual(calls.map((c) => [c.method, c.message]), replies.slice(0, 4).map(([m]) => [m, "Calling native bridge"]));
  assert.deepEqual(page.sent.find((s) => s.object.type === "bridge-result").keys,
                   ["method", "ok", "status", "message", "url", "type", "href", "timestamp"]);
  assert.deepEqual(page.diagnostics("bridge-result").map(({ method, ok, status, message, url }) => [method, ok, status, message, url]), [
    ["pollLogin", "", "unsupported", "pollLogin is not implemented in this native skeleton yet.", ""],
    ["openExternalUrl", "false", "error", "Le système a refusé – 音楽 🎵", "https://a.example/Été?state=音楽"],
    ["getAuthState", "", "", "", ""],
    ["logout", "true", "", "", ""],
  ]);
});

test("a payload that cannot be sent rejects with bridge-error, for any method", async () => {
  const page = makePage();
  page.run();
  for (const method of ["logEvent", "appendCachedArtifactChunk"]) {
    const circular = {};
    circular.self = circular;
    await assert.rejects(page.window.__SV_NATIVE__[method](circular), { name: "TypeError" });
  }
  const errors = page.diagnostics("bridge-error");
  assert.deepEqual(errors.map((e) => e.method), ["logEvent", "appendCachedArtifactChunk"]);
  assert.match(errors[0].message, /circular/i);
  assert.ok(errors[0].stack.length > 0);
  assert.equal(page.invokes().length, 0);
});

test("a call whose text holds U+0000 is answered with an error reply and not sent", async () => {
  const page = makePage();
  page.run();
  const native = page.window.__SV_NATIVE__;
  const nulReply = (method) => ({
    ok: false, status: "error", method,
    message: "The call's text holds U+0000 (NUL), which the native bridge cannot read.",
  });

  assert.deepEqual(plain(await native.beginCachedArtifactWrite({ filename: "Été\u0000 🎵.wav", size: 4 })),
                   nulReply("beginCachedArtifactWrite"));
  assert.deepEqual(plain(await native.logEvent({ nested: { ["k\u0000"]: "v" } })), nulReply("logEvent"));
  assert.deepEqual(plain(await native.logEvent({ list: ["a", "b\u0000"] })), nulReply("logEvent"));
  assert.equal(page.invokes().length, 0);
  assert.deepEqual(page.diagnostics("bridge-result").map((d) => [d.method, d.ok, d.status]),
                   [["beginCachedArtifactWrite", "false", "error"], ["logEvent", "false", "error"], ["logEvent", "false", "error"]]);

  // Other control characters, U+2028 and astral characters are sent as they are.
  const text = "Été – Take №1 音楽 🎵\u2028\u0001.wav";
  const sentCall = native.beginCachedArtifactWrite({ filename: text });
  assert.deepEqual(page.invokes().map((i) => i.params), [["beginCachedArtifactWrite", { filename: text }]]);
  page.complete(page.invokes()[0].resultId, { ok: true });
  assert.deepEqual(plain(await sentCall), { ok: true });
});

test("U+0000 is found in payloads made by the page itself, also where only their JSON form shows it", async () => {
  const page = makePage();
  page.run();
  const native = page.window.__SV_NATIVE__;
  const cases = [
    // [payload expression in the page's realm, whether it holds U+0000 in its JSON form]
    ['{ filename: "Été – Take №1 音楽 🎵\\u0000.wav", size: 4 }', true],
    ['{ outer: [{ ["k\\u0000"]: undefined }] }', true],
    ['{ list: [1, null, "b\\u0000"] }', true],
    ['{ boxed: new String("a\\u0000") }', true],
    ['{ toJSON: function () { return { shown: "x\\u0000" }; } }', true],
    ['{ hidden: "x\\u0000", toJSON: function () { return { shown: "clean" }; } }', false],
    ['(function () { var o = { leaf: "deep\\u0000" }; for (var i = 0; i < 50; i++) o = { o: o }; return o; })()', true],
    ['{ transferId: "t", chunkIndex: 0, base64: "QUJD".repeat(262144) }', false],
    ['{ text: "Été – Take №1 音楽 🎵\\u2028\\u0001", list: [1, true, null, ["ok"]] }', false],
  ];
  for (const [expression, holdsNul] of cases) {
    const before = page.invokes().length;
    const call = native.appendCachedArtifactChunk(page.make(expression));
    if (holdsNul) {
      assert.equal(page.invokes().length, before, expression);
      assert.equal((await call).ok, false, expression);
    } else {
      assert.equal(page.invokes().length, before + 1, expression);
      const sent = page.invokes()[before];
      assert.deepEqual(sent.params, ["appendCachedArtifactChunk", plain(page.make(expression))], expression);
      page.complete(sent.resultId, { ok: true });
      assert.deepEqual(plain(await call), { ok: true });
    }
  }
});

test("without the framework every method resolves as unsupported and nothing is sent", async () => {
  const page = makePage({ backend: false });
  page.run();
  assert.deepEqual(plain(await page.window.__SV_NATIVE__.getBridgeHealth()),
                   { status: "unsupported", message: "JUCE native integration is unavailable." });
  assert.equal(page.sent.length, 0);
  assert.equal(page.window.__SV_NATIVE_FILE_DROP_LISTENER__, undefined);
  assert.equal(page.window.__SV_NATIVE_DIAGNOSTICS__, true);
});

test("route reports: at start, after pushState and replaceState, on popstate and hashchange", () => {
  const page = makePage({ pathname: "/account" });
  page.run();
  assert.equal(page.diagnostics("native-import-drop-route").length, 0, "the first report waits for the task");
  page.runTimers();

  assert.equal(page.history.pushState({}, "", "/studio"), "pushed:/studio");
  page.runTimers();
  page.history.pushState({}, "", "/studio/mix");
  page.runTimers();
  assert.equal(page.history.replaceState({}, "", "/VST"), "replaced:/VST");
  page.runTimers();
  page.window.location.pathname = "/vst/";
  page.fire("popstate");
  page.window.location.pathname = "/vst";
  page.fire("hashchange");

  assert.deepEqual(page.diagnostics("native-import-drop-route").map((d) => [d.enabled, d.pathname]), [
    [false, "/account"], [true, "/studio"], [false, "/studio/mix"], [false, "/VST"], [true, "/vst/"], [true, "/vst"],
  ]);
  assert.deepEqual(page.sent.find((s) => s.object.type === "native-import-drop-route").keys,
                   ["enabled", "pathname", "type", "href", "timestamp"]);
  assert.equal(page.windowListeners.find((l) => l.type === "popstate").capture, true);
});

function fileDrag(types = ["Files"], items = [{ kind: "file", type: "audio/wav" }]) {
  return { dataTransfer: { types, items } };
}

test("file drags on an import route: reported once per 5000 ms, at once after a drop", () => {
  const page = makePage({ pathname: "/vst" });
  page.run();
  const started = () => page.diagnostics("host-file-drag-started");

  page.fire("dragenter", fileDrag());
  for (let i = 0; i < 100; i += 1) {
    page.clock.now += 49;
    page.fire("dragover", fileDrag());
  }
  assert.equal(started().length, 1);
  page.clock.now += 5000 - 4900;
  page.fire("dragover", fileDrag());
  assert.equal(started().length, 2);

  page.fire("drop", {});
  page.fire("dragover", fileDrag(["text/plain", "Files"], [{ kind: "string" }, {}]));
  assert.equal(started().length, 3);
  page.fire("dragend", {});
  page.fire("sv-native-host-file-drag-ended", {});
  page.fire("dragover", { dataTransfer: { types: [], items: [{ kind: "file" }] } });
  assert.equal(started().length, 4);

  assert.deepEqual(started()[0].dragType, "dragenter");
  assert.deepEqual(started()[2].types, ["text/plain", "Files"]);
  assert.deepEqual(started()[2].items, [{ kind: "string", type: "" }, { kind: "", type: "" }]);
  assert.deepEqual(page.sent.find((s) => s.object.type === "host-file-drag-started").keys,
                   ["dragType", "types", "items", "type", "href", "timestamp"]);
  assert.deepEqual(page.diagnostics("host-file-drag-ended").map((d) => d.message), [
    "Browser drop ended native host file drag",
    "Browser dragend ended native host file drag",
    "Native host file drag ended",
  ]);
  assert.equal(page.window.__SV_NATIVE_HOST_FILE_DRAG_ACTIVE_AT__, page.clock.now);
  assert.equal(page.consoleLines.filter((l) => l[0] === "[VSTDragIn] Native drop catcher requested").length, 4);
});

test("file drags elsewhere: ignored-route at most once per 1000 ms; text drags report nothing", () => {
  const page = makePage({ pathname: "/account" });
  page.run();
  page.fire("dragover", { dataTransfer: { types: ["text/plain"], items: [{ kind: "string" }] } });
  page.fire("dragover", {});
  assert.equal(page.diagnostics("host-file-drag-ignored-route").length, 0);

  for (let i = 0; i <= 40; i += 1) {
    page.fire("dragover", fileDrag());
    page.clock.now += 50; // 2050 ms in all
  }
  const ignored = page.diagnostics("host-file-drag-ignored-route");
  assert.equal(ignored.length, 2);
  assert.deepEqual([ignored[0].enabled, ignored[0].pathname], [false, "/account"]);
  assert.equal(page.diagnostics("host-file-drag-started").length, 0);

  const broken = { dataTransfer: { get types() { throw new Error("no"); }, get items() { throw new Error("no"); } } };
  page.clock.now += 5000;
  page.fire("dragover", broken);
  assert.equal(page.diagnostics("host-file-drag-ignored-route").length, 2);
});

test("native events become window events; dispatch failures are reported", () => {
  for (const customEvent of [true, false]) {
    const page = makePage({ customEvent });
    page.run();
    page.nativeEvent("svNativeFileDrop", { files: [{ fileId: "f", name: "Été – Take №1 音楽 🎵.wav" }] });
    page.nativeEvent("svNativeFileDrop", null);
    page.nativeEvent("svNativeDiagnostic", { type: "native-drop-catcher-shown" });

    assert.deepEqual(plain(page.dispatched.map((e) => [e.type, e.detail, e.bubbles, e.cancelable])), [
      ["sv-native-file-drop", { files: [{ fileId: "f", name: "Été – Take №1 音楽 🎵.wav" }] }, false, false],
      ["sv-native-file-drop", {}, false, false],
      ["sv-native-diagnostic", { type: "native-drop-catcher-shown" }, false, false],
    ]);
    assert.deepEqual(page.consoleLines, [["[VSTDragIn] Native diagnostic", { type: "native-drop-catcher-shown" }]]);

    page.window.failDispatch = true;
    page.nativeEvent("svNativeFileDrop", {});
    page.nativeEvent("svNativeDiagnostic", {});
    assert.deepEqual(page.diagnostics("native-file-drop-dispatch-error").map((d) => d.message), ["dispatch broke"]);
    assert.deepEqual(page.diagnostics("native-diagnostic-dispatch-error").map((d) => d.message), ["dispatch broke"]);
  }
});

test("page errors and unhandled rejections are reported with their fields", () => {
  const page = makePage();
  page.run();
  page.fire("error", { message: "échec – 音楽 💥", filename: "app-été.js", lineno: 3, colno: 7, error: { stack: "at app-été.js:3" } });
  page.fire("error", {});
  page.fire("unhandledrejection", { reason: new Error("non – 音楽 🎵") });
  page.fire("unhandledrejection", { reason: "plain" });
  page.fire("unhandledrejection", { reason: { message: "" } });
  page.fire("unhandledrejection", {});

  assert.deepEqual(page.diagnostics("window-error").map(({ message, source, line, column, stack }) => [message, source, line, column, stack]), [
    ["échec – 音楽 💥", "app-été.js", 3, 7, "at app-été.js:3"],
    ["Unknown window error", "", 0, 0, ""],
  ]);
  const rejections = page.diagnostics("unhandledrejection");
  assert.deepEqual(rejections.map((r) => r.message), ["non – 音楽 🎵", "plain", "[object Object]", "Unhandled promise rejection"]);
  assert.match(rejections[0].stack, /non – 音楽 🎵/);
  assert.equal(page.windowListeners.find((l) => l.type === "error").capture, false);
});

test("a second run changes nothing and emits nothing", () => {
  const page = makePage();
  page.run();
  page.runTimers();
  const native = page.window.__SV_NATIVE__;
  const pushState = page.history.pushState;
  const counts = [page.sent.length, page.windowListeners.length, page.backendListeners.__juce__complete.length];

  page.run();
  assert.equal(page.window.__SV_NATIVE__, native);
  assert.equal(page.history.pushState, pushState);
  assert.deepEqual([page.sent.length, page.windowListeners.length, page.backendListeners.__juce__complete.length], counts);
  assert.equal(page.timers.length, 0);
});

test("a page's own __SV_NATIVE__ stays in place; the watches still install", () => {
  const page = makePage({ pathname: "/studio" });
  const own = { mine: true };
  page.window.__SV_NATIVE__ = own;
  page.run();
  page.runTimers();
  assert.equal(page.window.__SV_NATIVE__, own);
  assert.equal(page.diagnostics("native-bridge-installed").length, 0);
  assert.equal(page.backendListeners.__juce__complete, undefined);
  assert.equal(page.diagnostics("native-import-drop-route").length, 1);
  for (const flag of ["__SV_NATIVE_DIAGNOSTICS__", "__SV_NATIVE_IMPORT_DROP_ROUTE_LISTENER__", "__SV_NATIVE_FILE_DROP_LISTENER__",
                      "__SV_NATIVE_DIAGNOSTIC_LISTENER__", "__SV_NATIVE_HOST_FILE_DRAG_LISTENER__"]) {
    assert.equal(page.window[flag], true, flag);
  }
});

test("with a backend that cannot listen, calls are sent but never settle and no relay is installed", async () => {
  const page = makePage({ backendListens: false });
  page.run();
  let settled = false;
  page.window.__SV_NATIVE__.getAuthState().then(() => { settled = true; });
  await flush();
  assert.equal(settled, false);
  assert.equal(page.invokes().length, 1);
  assert.equal(page.window.__SV_NATIVE_FILE_DROP_LISTENER__, undefined);
  assert.equal(page.window.__SV_NATIVE_DIAGNOSTIC_LISTENER__, undefined);
});
