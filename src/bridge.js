// Page bridge: runs first in the main frame of every window the program
// builds, before any script of the page.
//
// Before it, the program's web-process module gives the main frame
// window.__ZELK_IPC__, a non-enumerable, non-writable, non-configurable
// function (command, args) -> Promise. It sends the command and the JSON of
// the arguments to the web view that shows the page, which judges the call as
// its own window's; its promise resolves with the command's JSON answer or
// rejects with the error text. Sub-frames get no such function. Everything the
// bridge sends goes through invoke() below.
//
// The two placeholder strings in the bridge object are replaced with the
// package version and the platform name before the script is injected.
(function () {
  if (window.__ZELK_DESKTOP__) return;

  var permission = "granted";

  function invoke(command, args) {
    try {
      return window.__ZELK_IPC__(command, args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function ignore() {}

  function remember(answer) {
    if (answer === "default" || answer === "denied" || answer === "granted") permission = answer;
    return permission;
  }

  window.__ZELK_DESKTOP__ = Object.freeze({
    version: "__ZELK_VERSION__",
    platform: "__ZELK_PLATFORM__",
    notify: function (o) {
      var args = {
        id: String(o.id),
        title: String(o.title),
        body: o.body ? String(o.body) : "",
        url: o.url ? o.url : null
      };
      return invoke("notify", args);
    },
    setBadge: function (count) {
      var n = Number(count) || 0;
      return invoke("set_badge", { count: Math.max(0, Math.floor(n)) });
    },
    openExternal: function (address) {
      return invoke("open_external_url", { url: String(address) });
    },
    notificationPermission: function () {
      return invoke("notification_permission", {}).then(remember);
    },
    requestNotificationPermission: function () {
      return invoke("request_notification_permission", {}).then(remember);
    },
    openNotificationSettings: function () {
      return invoke("open_notification_settings", {});
    }
  });

  // Keyed by notification id. No prototype, so ids such as "__proto__" or
  // "toString" are ordinary keys.
  var live = Object.create(null);
  var seq = 0;

  function DesktopNotification(title, options) {
    var o = options || {};
    this.title = String(title);
    this.body = o.body ? String(o.body) : "";
    this.tag = o.tag ? String(o.tag) : "";
    this.data = o.data;
    this.onclick = null;
    this.onclose = null;
    this.onshow = null;
    this.onerror = null;
    this._id = this.tag !== "" ? this.tag : "page-" + Date.now() + "-" + (++seq);
    live[this._id] = this;
    invoke("notify", { id: this._id, title: this.title, body: this.body, url: null }).then(null, ignore);
  }

  DesktopNotification.maxActions = 0;
  DesktopNotification.requestPermission = function (callback) {
    return window.__ZELK_DESKTOP__.requestNotificationPermission().then(function () {
      if (typeof callback === "function") callback(permission);
      return permission;
    }, function () {
      return permission;
    });
  };
  try {
    Object.defineProperty(DesktopNotification, "permission", {
      get: function () { return permission; }
    });
  } catch (e) {}

  // Seen again whenever the window comes back, in case the system settings
  // changed meanwhile.
  function refreshPermission() {
    window.__ZELK_DESKTOP__.notificationPermission().then(null, ignore);
  }
  refreshPermission();
  window.addEventListener("focus", refreshPermission);

  DesktopNotification.prototype.close = function () {
    delete live[this._id];
    invoke("remove_notification", { id: this._id }).then(null, ignore);
    if (typeof this.onclose === "function") this.onclose({ target: this });
  };
  DesktopNotification.prototype.addEventListener = function (type, listener) {
    if (type === "click") this.onclick = listener;
    else if (type === "close") this.onclose = listener;
  };
  DesktopNotification.prototype.removeEventListener = function (type, listener) {
    if (type === "click") {
      if (this.onclick === listener) this.onclick = null;
    } else if (type === "close") {
      if (this.onclose === listener) this.onclose = null;
    }
  };

  // Redefined rather than assigned: the notification service's own script
  // has already assigned its version.
  try {
    Object.defineProperty(window, "Notification", {
      value: DesktopNotification,
      configurable: true,
      writable: true
    });
  } catch (e) {}

  navigator.setAppBadge = function (count) {
    return window.__ZELK_DESKTOP__.setBadge(typeof count === "number" ? count : 0);
  };
  navigator.clearAppBadge = function () {
    return window.__ZELK_DESKTOP__.setBadge(0);
  };

  if (!("documentPictureInPicture" in window)) {
    // The floating call window is an ordinary window that the program keeps
    // on top; this side only opens it, asks for sizes and hears when it goes.
    var pip = { win: null, hide: [], live: false, poll: 0, chrome: null };

    var notOpened = function () {
      return new DOMException("The window could not be opened", "NotAllowedError");
    };

    var pipGone = function () {
      if (!pip.live) return;
      pip.live = false;
      clearInterval(pip.poll);
      var win = pip.win;
      var listeners = pip.hide;
      pip.win = null;
      pip.hide = [];
      var event = { type: "pagehide", target: win, persisted: false };
      for (var i = 0; i < listeners.length; i++) {
        var listener = listeners[i];
        try {
          if (typeof listener === "function") listener.call(win, event);
          else if (listener && typeof listener.handleEvent === "function") listener.handleEvent(event);
        } catch (e) {}
      }
    };
    window.__zelkPipGone = pipGone;

    // The first load of about:blank can still replace the document the
    // window starts with, so wait until the same ready document is seen on
    // two ticks in a row before the page writes into it.
    var settled = function (win) {
      return new Promise(function (resolve, reject) {
        var last = null;
        var tries = 0;
        var timer = setInterval(function () {
          tries += 1;
          var ready = null;
          try {
            if (!win.closed && win.location.hash === "#zelk-pip" &&
                win.document.readyState === "complete" && win.document.body) {
              ready = win.document;
            }
          } catch (e) {
            ready = null;
          }
          if (ready && ready === last) {
            clearInterval(timer);
            resolve();
            return;
          }
          last = ready;
          if (win.closed || tries > 100) {
            clearInterval(timer);
            reject(notOpened());
          }
        }, 30);
      });
    };

    var resizePip = function (width, height) {
      if (!(width > 0 && height > 0)) return;
      var chrome = pip.chrome || { x: 0, y: 0 };
      invoke("resize_pip", {
        width: Math.round(width + chrome.x),
        height: Math.round(height + chrome.y)
      }).then(null, ignore);
    };

    // Frame size, taken once per document from the first window: the asked
    // size against what the page got. Implausible values count as no frame.
    var measureChrome = function (win, width, height) {
      if (pip.chrome !== null) return;
      var x = width - win.innerWidth;
      var y = height - win.innerHeight;
      pip.chrome = { x: x > 0 && x < 80 ? x : 0, y: y > 0 && y < 80 ? y : 0 };
    };

    var requestWindow = function (options) {
      var o = options || {};
      if (pip.live) {
        invoke("close_pip", {}).then(null, ignore);
        pipGone();
      }
      var width = Math.round(Number(o.width)) || 480;
      var height = Math.round(Number(o.height)) || 340;
      var win = window.open("about:blank#zelk-pip", "_blank",
        "popup,width=" + width + ",height=" + height);
      if (!win) return Promise.reject(notOpened());
      return settled(win).then(function () {
        pip.win = win;
        pip.hide = [];
        pip.live = true;

        var ownAdd = win.addEventListener;
        var ownRemove = win.removeEventListener;
        win.addEventListener = function (type, listener, opts) {
          if (type === "pagehide") {
            pip.hide.push(listener);
            return;
          }
          return ownAdd.call(win, type, listener, opts);
        };
        win.removeEventListener = function (type, listener, opts) {
          if (type === "pagehide") {
            pip.hide = pip.hide.filter(function (l) { return l !== listener; });
            return;
          }
          return ownRemove.call(win, type, listener, opts);
        };
        // The program owns this window and closes it itself.
        win.close = function () {
          invoke("close_pip", {}).then(null, ignore);
        };
        win.resizeTo = function (w, h) {
          resizePip(w - (win.outerWidth - win.innerWidth), h - (win.outerHeight - win.innerHeight));
        };
        win.resizeBy = function (dx, dy) {
          resizePip(win.innerWidth + (Number(dx) || 0), win.innerHeight + (Number(dy) || 0));
        };
        // In case the program's notice that the window is gone never comes.
        pip.poll = setInterval(function () {
          if (win.closed) pipGone();
        }, 1000);

        measureChrome(win, width, height);
        var chrome = pip.chrome;
        try {
          Object.defineProperty(win, "outerWidth", {
            configurable: true,
            get: function () { return win.innerWidth + chrome.x; }
          });
          Object.defineProperty(win, "outerHeight", {
            configurable: true,
            get: function () { return win.innerHeight + chrome.y; }
          });
        } catch (e) {}
        if (win.innerWidth < width || win.innerHeight < height) resizePip(width, height);
        return win;
      });
    };

    try {
      Object.defineProperty(window, "documentPictureInPicture", {
        value: {
          get window() {
            return pip.live && pip.win && !pip.win.closed ? pip.win : null;
          },
          requestWindow: requestWindow
        },
        configurable: true,
        writable: false,
        enumerable: false
      });
    } catch (e) {}

    window.focus = function () {
      invoke("focus_window").then(null, ignore);
    };
  }

  window.__zelkDesktopClick = function (id, url) {
    var n = live[id];
    if (n && typeof n.onclick === "function") {
      try {
        n.onclick({ target: n, preventDefault: function () {} });
      } catch (e) {}
      return;
    }
    if (!url) return;
    if (typeof window.__zelkDesktopOpen === "function") window.__zelkDesktopOpen(url);
    else window.location.assign(url);
  };
})();
