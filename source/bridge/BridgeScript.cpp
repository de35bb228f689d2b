/*
 * Builds the JavaScript that gives the page its window.__SV_NATIVE__ object and reports page
 * events to the native side. A call on that object goes out as an invoke event with a number, its
 * promise waits in pending, and the completion event with that number resolves it. Around this the
 * script sends errors, route changes and file drags as diagnostics and relays native events as
 * window events. Flags on window keep a repeated run from adding listeners twice. The backend must
 * exist when the script first installs the object, because the completion listener is attached
 * just then.
 */
#include "bridge/BridgeScript.h"
#include "bridge/PlatformLayer.h"
#include "bridge/SorvaneConstants.h"

namespace sorvane
{
// Kept as several raw literals so that no single one exceeds the 16 KB literal limit of MSVC;
// the compiler joins them into one text. The placeholders only ever stand inside JavaScript
// string literals, and the values put in are fixed lower-case words and version texts.
const char* const bridgeScriptTemplate =
R"js(
(function () {
  var pending = {};
  var nextPromiseId = 1;

  function getBackend() {
    var juce = window.__JUCE__;
    return juce && juce.backend ? juce.backend : null;
  }

  function canListen(backend) {
    return !!backend && typeof backend.addEventListener === "function";
  }

  function currentHref() {
    try {
      return window.location && window.location.href ? String(window.location.href) : "";
    } catch (ignored) {
      return "";
    }
  }

  // Diagnostics are best effort: without a backend nothing is sent, and a failure to send
  // (a payload that cannot become JSON, say) must never break the page.
  function emitDiagnostic(type, payload) {
    try {
      var backend = getBackend();
      if (!backend || typeof backend.emitEvent !== "function") {
        return;
      }
      var record = payload || {};
      record.type = type;
      record.href = currentHref();
      record.timestamp = new Date().toISOString();
      backend.emitEvent("svWebViewDiagnostic", record);
    } catch (ignored) {
    }
  }

  function describeError(error, fallback) {
    if (error && error.message) {
      return String(error.message);
    }
    return error ? String(error) : fallback;
  }

  function stackOf(error) {
    return error && error.stack ? String(error.stack) : "";
  }

  function consoleInfo(text, value) {
    try {
      console.info(text, value);
    } catch (ignored) {
    }
  }

  function dispatchWindowEvent(name, detail) {
    var event;
    if (typeof window.CustomEvent === "function") {
      event = new window.CustomEvent(name, { bubbles: false, cancelable: false, detail: detail });
    } else {
      event = window.document.createEvent("CustomEvent");
      event.initCustomEvent(name, false, false, detail);
    }
    window.dispatchEvent(event);
  }

  // Native drops are only welcome on the import routes of the hosted app.
  function getNativeImportDropRouteState() {
    var pathname = "";
    try {
      pathname = window.location && window.location.pathname ? String(window.location.pathname) : "";
    } catch (ignored) {
      pathname = "";
    }
    return {
      enabled: pathname === "/vst" || pathname === "/vst/" || pathname === "/studio" || pathname === "/studio/",
      pathname: pathname
    };
  }

  function emitNativeImportDropRouteState() {
    emitDiagnostic("native-import-drop-route", getNativeImportDropRouteState());
  }
)js"
R"js(
  // Page errors.
  if (!window.__SV_NATIVE_DIAGNOSTICS__) {
    window.__SV_NATIVE_DIAGNOSTICS__ = true;

    window.addEventListener("error", function (event) {
      emitDiagnostic("window-error", {
        message: event && event.message ? String(event.message) : "Unknown window error",
        source: event && event.filename ? String(event.filename) : "",
        line: event && event.lineno ? event.lineno : 0,
        column: event && event.colno ? event.colno : 0,
        stack: stackOf(event ? event.error : null)
      });
    }, false);

    window.addEventListener("unhandledrejection", function (event) {
      var reason = event ? event.reason : null;
      emitDiagnostic("unhandledrejection", {
        message: describeError(reason, "Unhandled promise rejection"),
        stack: stackOf(reason)
      });
    }, false);
  }

  // Route watch. The hosted app routes with the history API, which fires no event of its
  // own, so both history functions are wrapped; the report waits for the current task so
  // that location already shows the new route.
  if (!window.__SV_NATIVE_IMPORT_DROP_ROUTE_LISTENER__) {
    window.__SV_NATIVE_IMPORT_DROP_ROUTE_LISTENER__ = true;

    var wrapHistoryFunction = function (name) {
      var history = window.history;
      var original = history ? history[name] : null;
      if (typeof original !== "function") {
        return;
      }
      history[name] = function () {
        var result = original.apply(this, arguments);
        setTimeout(emitNativeImportDropRouteState, 0);
        return result;
      };
    };

    wrapHistoryFunction("pushState");
    wrapHistoryFunction("replaceState");
    window.addEventListener("popstate", emitNativeImportDropRouteState, true);
    window.addEventListener("hashchange", emitNativeImportDropRouteState, true);
    setTimeout(emitNativeImportDropRouteState, 0);
  }

  // Native events relayed as window events for the page.
  if (!window.__SV_NATIVE_FILE_DROP_LISTENER__ && canListen(getBackend())) {
    window.__SV_NATIVE_FILE_DROP_LISTENER__ = true;

    getBackend().addEventListener("svNativeFileDrop", function (payload) {
      try {
        dispatchWindowEvent("sv-native-file-drop", payload || {});
      } catch (error) {
        emitDiagnostic("native-file-drop-dispatch-error", {
          message: describeError(error, "Native file drop dispatch failed")
        });
      }
    });
  }

  if (!window.__SV_NATIVE_DIAGNOSTIC_LISTENER__ && canListen(getBackend())) {
    window.__SV_NATIVE_DIAGNOSTIC_LISTENER__ = true;

    getBackend().addEventListener("svNativeDiagnostic", function (payload) {
      consoleInfo("[VSTDragIn] Native diagnostic", payload);
      try {
        dispatchWindowEvent("sv-native-diagnostic", payload || {});
      } catch (error) {
        emitDiagnostic("native-diagnostic-dispatch-error", {
          message: describeError(error, "Native diagnostic dispatch failed")
        });
      }
    });
  }
)js"
R"js(
  // Host file drags. The web view swallows desktop drags, so the native side has to be told
  // when to put its drop catcher over the page. dragover repeats every few milliseconds:
  // one report per 5 s while a drag lasts, and at most one per second on routes that take
  // no drops.
  function hasNativeHostFileDrag(event) {
    var transfer = event ? event.dataTransfer : null;
    var i;
    if (!transfer) {
      return false;
    }
    try {
      var types = transfer.types;
      for (i = 0; types && i < types.length; i += 1) {
        if (String(types[i]) === "Files") {
          return true;
        }
      }
    } catch (ignored) {
    }
    try {
      var items = transfer.items;
      for (i = 0; items && i < items.length; i += 1) {
        if (items[i] && items[i].kind === "file") {
          return true;
        }
      }
    } catch (ignored) {
    }
    return false;
  }

  function summarizeNativeHostDrag(event) {
    var transfer = event.dataTransfer;
    var types = [];
    var items = [];
    var i;
    try {
      for (i = 0; transfer.types && i < transfer.types.length; i += 1) {
        types.push(String(transfer.types[i]));
      }
    } catch (ignored) {
      types = [];
    }
    try {
      for (i = 0; transfer.items && i < transfer.items.length; i += 1) {
        var item = transfer.items[i];
        items.push({
          kind: item && item.kind ? String(item.kind) : "",
          type: item && item.type ? String(item.type) : ""
        });
      }
    } catch (ignored) {
      items = [];
    }
    return { dragType: String(event.type), types: types, items: items };
  }

  function maybeStartNativeHostFileDrag(event) {
    var now;
    if (!hasNativeHostFileDrag(event)) {
      return;
    }
    if (!getNativeImportDropRouteState().enabled) {
      now = Date.now();
      var ignoredAt = window.__SV_NATIVE_HOST_FILE_DRAG_IGNORED_AT__;
      if (!ignoredAt || now - ignoredAt > 1000) {
        window.__SV_NATIVE_HOST_FILE_DRAG_IGNORED_AT__ = now;
        emitDiagnostic("host-file-drag-ignored-route", getNativeImportDropRouteState());
      }
      return;
    }
    now = Date.now();
    var activeAt = window.__SV_NATIVE_HOST_FILE_DRAG_ACTIVE_AT__;
    if (activeAt && now - activeAt < 5000) {
      return;
    }
    window.__SV_NATIVE_HOST_FILE_DRAG_ACTIVE_AT__ = now;
    var summary = summarizeNativeHostDrag(event);
    consoleInfo("[VSTDragIn] Native drop catcher requested", summary);
    emitDiagnostic("host-file-drag-started", summary);
  }

  // Any end of a drag, file or not and on any route, lets the next file drag report at once.
  function endNativeHostFileDrag(message) {
    return function () {
      window.__SV_NATIVE_HOST_FILE_DRAG_ACTIVE_AT__ = 0;
      emitDiagnostic("host-file-drag-ended", { message: message });
    };
  }

  if (!window.__SV_NATIVE_HOST_FILE_DRAG_LISTENER__) {
    window.__SV_NATIVE_HOST_FILE_DRAG_LISTENER__ = true;

    window.addEventListener("dragenter", maybeStartNativeHostFileDrag, true);
    window.addEventListener("dragover", maybeStartNativeHostFileDrag, true);
    window.addEventListener("sv-native-host-file-drag-ended", endNativeHostFileDrag("Native host file drag ended"), true);
    window.addEventListener("drop", endNativeHostFileDrag("Browser drop ended native host file drag"), true);
    window.addEventListener("dragend", endNativeHostFileDrag("Browser dragend ended native host file drag"), true);
  }
)js"
R"js(
  // A page that brought its own bridge keeps it; a second run of this script must not add a
  // second page object or completion listener either.
  if (window.__SV_NATIVE__) {
    return;
  }

  if (canListen(getBackend())) {
    getBackend().addEventListener("__juce__complete", function (message) {
      var promiseId = message ? message.promiseId : undefined;
      if (promiseId === undefined || !Object.prototype.hasOwnProperty.call(pending, promiseId)) {
        return;
      }
      var resolve = pending[promiseId];
      delete pending[promiseId];
      resolve(message.result);
    });
  }

  // For holdsNul: true or false for a payload made of plain objects, arrays and primitives,
  // walked directly; undefined for anything whose JSON form only the conversion itself knows
  // (toJSON, boxed values, functions, other prototypes, deep or cyclic nesting).
  function plainHoldsNul(value, depth) {
    if (typeof value === "string") {
      return value.indexOf("\u0000") >= 0;
    }
    if (typeof value === "function" || typeof value === "bigint") {
      return undefined;
    }
    if (value === null || typeof value !== "object") {
      return false;
    }
    var isArray = Array.isArray(value);
    var prototype = Object.getPrototypeOf(value);
    if (depth > 32 || "toJSON" in value
        || (isArray ? prototype !== Array.prototype : prototype !== Object.prototype && prototype !== null)) {
      return undefined;
    }
    var keys = isArray ? null : Object.keys(value);
    var count = isArray ? value.length : keys.length;
    for (var i = 0; i < count; i++) {
      if (!isArray && keys[i].indexOf("\u0000") >= 0) {
        return true;
      }
      var inner = plainHoldsNul(isArray ? value[i] : value[keys[i]], depth + 1);
      if (inner !== false) {
        return inner;
      }
    }
    return false;
  }

  // True when the method or any key or text of the payload holds U+0000. The framework's JSON
  // reader ends every text at it and drops the whole call, which would then never be answered.
  // A plain payload is walked without a JSON conversion: for a megabyte Base64 chunk that second
  // conversion (the framework makes its own to send the call) cost milliseconds.
  function holdsNul(method, payload) {
    var found = String(method).indexOf("\u0000") >= 0;
    var plain = found ? true : plainHoldsNul(payload, 0);
    if (plain !== undefined) {
      return plain;
    }
    // The replacer sees a String object before the conversion unboxes it into its text.
    JSON.stringify(payload, function (key, value) {
      var text = typeof value === "string" ? value
        : value !== null && typeof value === "object" && Object.prototype.toString.call(value) === "[object String]" ? String(value)
        : "";
      if (String(key).indexOf("\u0000") >= 0 || text.indexOf("\u0000") >= 0) {
        found = true;
      }
      return value;
    });
    return found;
  }

  // The framework's native-function protocol: an invoke event out, a completion event back
  // under the same id. Replies never reject; only a failure to send does. A call whose text
  // holds U+0000 is not sent; it is answered here with an error reply.
  function callJuce(name, method, payload) {
    return new Promise(function (resolve) {
      if (holdsNul(method, payload)) {
        resolve({
          ok: false,
          status: "error",
          method: String(method),
          message: "The call's text holds U+0000 (NUL), which the native bridge cannot read."
        });
        return;
      }
      var resultId = nextPromiseId;
      nextPromiseId += 1;
      pending[resultId] = resolve;
      try {
        window.__JUCE__.backend.emitEvent("__juce__invoke", {
          name: name,
          params: [method, payload],
          resultId: resultId
        });
      } catch (error) {
        delete pending[resultId];
        throw error;
      }
    });
  }

  function replyText(reply, name) {
    if (reply === null || reply === undefined) {
      return "";
    }
    var value = reply[name];
    return value === undefined || value === null || String(value) === "" ? "" : String(value);
  }

  function replyOkText(reply) {
    if (reply === null || typeof reply !== "object" || !Object.prototype.hasOwnProperty.call(reply, "ok")) {
      return "";
    }
    return reply.ok ? "true" : "false";
  }

  // Chunk uploads are many and large; they are left out of the traffic reports.
  function bridge(method, payload) {
    if (!window.__JUCE__ || !window.__JUCE__.backend) {
      return Promise.resolve({ status: "unsupported", message: "JUCE native integration is unavailable." });
    }
    var reported = method !== "appendCachedArtifactChunk";
    if (reported) {
      emitDiagnostic("bridge-call", { method: method, message: "Calling native bridge" });
    }
    return callJuce("svBridgeCall", method, payload || {}).then(function (reply) {
      if (reported) {
        emitDiagnostic("bridge-result", {
          method: method,
          ok: replyOkText(reply),
          status: replyText(reply, "status"),
          message: replyText(reply, "message"),
          url: replyText(reply, "url")
        });
      }
      return reply;
    }, function (error) {
      emitDiagnostic("bridge-error", {
        method: method,
        message: describeError(error, "Native bridge call failed"),
        stack: stackOf(error)
      });
      throw error;
    });
  }
)js"
R"js(
  window.__SV_NATIVE__ = {
    version: "__SV_BRIDGE_VERSION__",
    bridgeVersion: "__SV_BRIDGE_VERSION__",
    pluginVersion: "__SV_PLUGIN_VERSION__",
    releaseTag: "__SV_RELEASE_TAG__",
    hostKind: "__SV_HOST_KIND__",
    platform: "__SV_PLATFORM__",

    startLoginPairing: function () { return bridge("startLoginPairing", {}); },
    pollLogin: function (deviceCode) { return bridge("pollLogin", { deviceCode: deviceCode }); },
    beginExternalAuthCallback: function () { return bridge("beginExternalAuthCallback", {}); },
    pollExternalAuthCallback: function (request) { return bridge("pollExternalAuthCallback", request); },
    cancelExternalAuthCallback: function (request) { return bridge("cancelExternalAuthCallback", request); },
    logout: function () { return bridge("logout", {}); },
    getAuthState: function () { return bridge("getAuthState", {}); },
    openFilePicker: function () { return bridge("openFilePicker", {}); },
    uploadLocalFile: function (fileId) { return bridge("uploadLocalFile", { fileId: fileId }); },
    importFromUrl: function (url) { return bridge("importFromUrl", { url: url }); },
    getStudioSnapshot: function (audioId) { return bridge("getStudioSnapshot", { audioId: audioId }); },
    queueUpscale: function (request) { return bridge("queueUpscale", request); },
    queueStemSplit: function (request) { return bridge("queueStemSplit", request); },
    queueMaster: function (request) { return bridge("queueMaster", request); },
    runWorkflow: function (request) { return bridge("runWorkflow", request); },
    refreshDownloadUrls: function (audioId) { return bridge("refreshDownloadUrls", { audioId: audioId }); },
    downloadArtifactToCache: function (artifactId) { return bridge("downloadArtifactToCache", { artifactId: artifactId }); },
    beginCachedArtifactWrite: function (request) { return bridge("beginCachedArtifactWrite", request); },
    appendCachedArtifactChunk: function (request) { return bridge("appendCachedArtifactChunk", request); },
    finishCachedArtifactWrite: function (request) { return bridge("finishCachedArtifactWrite", request); },
    cancelCachedArtifactWrite: function (request) { return bridge("cancelCachedArtifactWrite", request); },
    // Takes an artifact id, or a request object such as { nativeFileId: ... }.
    beginDragOutArtifact: function (artifact) {
      return bridge("beginDragOutArtifact", typeof artifact === "object" ? artifact : { artifactId: artifact });
    },
    readDroppedFileChunk: function (request) { return bridge("readDroppedFileChunk", request); },
    releaseDroppedFile: function (request) { return bridge("releaseDroppedFile", request); },
    openExternalUrl: function (request) { return bridge("openExternalUrl", request); },
    revealArtifact: function (artifactId) { return bridge("revealArtifact", { artifactId: artifactId }); },
    exportArtifactToFolder: function (artifactId) { return bridge("exportArtifactToFolder", { artifactId: artifactId }); },
    getMixSessionState: function (audioId) { return bridge("getMixSessionState", { audioId: audioId }); },
    setMixSessionState: function (audioId, state) { return bridge("setMixSessionState", { audioId: audioId, state: state }); },
    logEvent: function (event) { return bridge("logEvent", event); },
    getBridgeHealth: function () { return bridge("getBridgeHealth", {}); }
  };

  emitDiagnostic("native-bridge-installed", {
    message: "Native bridge installed",
    version: "__SV_BRIDGE_VERSION__",
    pluginVersion: "__SV_PLUGIN_VERSION__",
    releaseTag: "__SV_RELEASE_TAG__",
    hostKind: "__SV_HOST_KIND__",
    platform: "__SV_PLATFORM__"
  });
})();
)js";

// Returns the finished script text for one kind of host. hostKind lands between double quotes in
// the script without escaping, so it must hold no quote, backslash or line break: one such
// character would be a syntax error, and then no part of the script would run. A native method
// becomes callable from the page object through an entry in the script's method table, whose name
// and payload keys have to match what the native side reads; beginDragOutArtifact, for example,
// sends a plain argument under artifactId.
juce::String buildBridgeScript (const juce::String& hostKind)
{
    // Each replace changes every occurrence, which the template relies on: the bridge version
    // stands in it three times, twice in the page object and once in the install report. With
    // hostKind "demo", both hostKind lines become hostKind: "demo". The steps run one after
    // another over the whole text, so an inserted value must not contain a placeholder that a
    // later step looks for. A placeholder spelled differently here and in the template raises no
    // error and reaches the page as it stands. Window flags such as __SV_NATIVE__ share the prefix
    // but are real names and must stay unreplaced.
    return juce::String::fromUTF8 (bridgeScriptTemplate)
        .replace ("__SV_BRIDGE_VERSION__", getBridgeVersion())
        .replace ("__SV_PLUGIN_VERSION__", getPluginVersion())
        .replace ("__SV_RELEASE_TAG__", getReleaseTag())
        .replace ("__SV_HOST_KIND__", hostKind)
        .replace ("__SV_PLATFORM__", platform::getPlatformName());
}
} // namespace sorvane
