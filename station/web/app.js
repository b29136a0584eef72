// The station's front panel: one card per supply, kept current by the event stream.
"use strict";

(() => {
  // How long the plot keeps samples; the CSV export holds the same span.
  const KEEP_MS = 10 * 60 * 1000;
  // The shortest time axis, so the first few samples do not fill the whole width.
  const MIN_SPAN_MS = 30 * 1000;
  // While the event stream is down the page falls back to reading the supplies this often.
  const FALLBACK_POLL_MS = 3000;
  const EVENTS_SHOWN = 50;

  // The settings a card shows and edits, in the order a person reads them. `max` names the
  // field of the supply's maxima that bounds it; `partner` says which other settings limit it.
  const SETTINGS = [
    { key: "voltage", label: "Voltage", unit: "V", max: "voltage", partner: "between UVL and OVP" },
    { key: "current_limit", label: "Current limit", unit: "A", max: "current_limit", partner: "up to OCP" },
    { key: "current_limit_behavior", label: "At the current limit",
      choices: [["regulate", "regulate (CC)"], ["trip", "trip (output off)"]] },
    { key: "ovp_enabled", label: "OVP enabled", bool: true },
    { key: "ovp_limit", label: "OVP limit", unit: "V", max: "ovp_limit", partner: "above the voltage" },
    { key: "ocp_limit", label: "OCP limit", unit: "A", max: "ocp_limit", partner: "above the current limit" },
    { key: "uvl", label: "Under-voltage limit", unit: "V", ratingShare: 0.95, partner: "below the voltage" },
    { key: "ramp_up_time", label: "Ramp-up time", unit: "s", fixedMax: 99.9 },
    { key: "ramp_down_time", label: "Ramp-down time", unit: "s", fixedMax: 99.9 },
    { key: "power_on_last", label: "At power-on",
      choices: [["true", "last state"], ["false", "output off"]] },
  ];

  const cards = new Map();  // supply name -> card
  const main = document.getElementById("supplies");
  const streamBadge = document.getElementById("stream");
  const notice = document.getElementById("notice");
  const template = document.getElementById("card-template");
  let stream = null;
  let fallbackTimer = null;

  // ---- talking to the station ------------------------------------------------------------------

  class StationError extends Error {
    constructor(httpStatus, body) {
      const e = (body && body.error) || {};
      super(e.reason || e.description || `the station answered ${httpStatus}`);
      this.httpStatus = httpStatus;
    }
  }

  async function call(method, path, body) {
    const init = { method, headers: { Accept: "application/json" }, credentials: "same-origin" };
    if (method !== "GET") {
      init.headers["Content-Type"] = "application/json";
      init.body = JSON.stringify(body === undefined ? {} : body);
    }
    let response;
    try {
      response = await fetch(path, init);
    } catch (err) {
      throw new StationError(0, { error: { description: "the station cannot be reached" } });
    }
    let answer = null;
    try {
      answer = await response.json();
    } catch (err) {
      answer = null;
    }
    if (response.status === 401) askForToken();
    if (!response.ok) throw new StationError(response.status, answer);
    return answer;
  }

  const supplyPath = (name, rest = "") => `/api/supplies/${encodeURIComponent(name)}${rest}`;

  // ---- access token ----------------------------------------------------------------------------

  const tokenForm = document.getElementById("token-form");

  function askForToken() {
    tokenForm.hidden = false;
    document.getElementById("token-input").focus();
  }

  // The station turns the token into an HttpOnly cookie, so the page never keeps it itself.
  tokenForm.addEventListener("submit", async (ev) => {
    ev.preventDefault();
    const input = document.getElementById("token-input");
    const reason = document.getElementById("token-reason");
    try {
      await call("POST", "/api/login", { token: input.value });
      input.value = "";
      tokenForm.hidden = true;
      reason.textContent = "";
      start();
    } catch (err) {
      reason.textContent = err.httpStatus === 401 ? "That token is not the station's." : err.message;
    }
  });

  // ---- formatting ------------------------------------------------------------------------------

  const digitsFor = (rating) => (rating >= 100 ? 2 : 3);

  function fixed(value, digits) {
    return typeof value === "number" && Number.isFinite(value) ? value.toFixed(digits) : "-";
  }

  // Short numbers for limits and settings: no trailing zeros, at most four decimals.
  function plain(value) {
    return typeof value === "number" ? String(Number(value.toFixed(4))) : "-";
  }

  function clock(iso) {
    const d = new Date(iso);
    return Number.isNaN(d.getTime()) ? "" : d.toLocaleTimeString();
  }

  const q = (root, selector) => root.querySelector(selector);

  // ---- a card ----------------------------------------------------------------------------------

  function createCard(name) {
    const el = template.content.firstElementChild.cloneNode(true);
    el.dataset.supply = name;
    el.id = `supply-${name}`;
    q(el, ".name").textContent = name;
    const card = {
      name, el, detail: null, samples: [], events: [], paused: false, frozen: null,
      drawPending: false, fields: new Map(),
    };
    buildSettings(card);
    wireActions(card);
    card.plot = q(el, ".plot-canvas");
    cards.set(name, card);
    main.append(el);
    return card;
  }

  function buildSettings(card) {
    const form = q(card.el, ".settings");
    for (const spec of SETTINGS) {
      const row = document.createElement("div");
      row.className = "setting";
      row.dataset.key = spec.key;
      const id = `${card.name}-${spec.key}`;
      const label = document.createElement("label");
      label.htmlFor = id;
      label.textContent = spec.unit ? `${spec.label} (${spec.unit})` : spec.label;
      let input;
      if (spec.choices) {
        input = document.createElement("select");
        for (const [value, text] of spec.choices) input.add(new Option(text, value));
      } else {
        input = document.createElement("input");
        if (spec.bool) {
          input.type = "checkbox";
        } else {
          input.type = "number";
          input.step = "any";
          input.min = "0";
          input.inputMode = "decimal";
        }
      }
      input.id = id;
      input.name = spec.key;
      const limits = document.createElement("span");
      limits.className = "limits";
      limits.id = `${id}-limits`;
      const reason = document.createElement("span");
      reason.className = "reason";
      reason.id = `${id}-reason`;
      reason.setAttribute("role", "alert");
      input.setAttribute("aria-describedby", `${limits.id} ${reason.id}`);
      row.append(label, input, limits, reason);
      form.append(row);
      card.fields.set(spec.key, { spec, row, input, limits, reason, dirty: false });

      const field = card.fields.get(spec.key);
      // Number fields apply on Enter or on leaving them; lists and boxes as soon as they change.
      input.addEventListener("input", () => { field.dirty = true; });
      input.addEventListener("change", () => {
        if (field.dirty || input.type !== "number") applySetting(card, spec.key);
      });
      input.addEventListener("keydown", (ev) => {
        if (ev.key === "Escape") {
          revertField(card, spec.key);
          setReason(field, "");
        } else if (ev.key === "Enter" && field.dirty) {
          ev.preventDefault();
          applySetting(card, spec.key);
        }
      });
    }
    // Enter in a field applies it, as a change does; the form itself never submits.
    form.addEventListener("submit", (ev) => ev.preventDefault());
  }

  function fieldValue(field) {
    const { spec, input } = field;
    if (spec.bool) return input.checked;
    if (spec.key === "power_on_last") return input.value === "true";
    if (spec.choices) return input.value;
    return input.value.trim() === "" ? NaN : Number(input.value);
  }

  function showFieldValue(field, value) {
    const { spec, input } = field;
    if (spec.bool) input.checked = Boolean(value);
    else if (spec.choices) input.value = String(value);
    else input.value = typeof value === "number" ? plain(value) : "";
    field.dirty = false;
  }

  function revertField(card, key) {
    const field = card.fields.get(key);
    const settings = card.detail && card.detail.settings;
    if (settings && key in settings) showFieldValue(field, settings[key]);
  }

  function setReason(field, text) {
    field.reason.textContent = text || "";
    field.row.dataset.refused = text ? "true" : "false";
  }

  async function applySetting(card, key) {
    const field = card.fields.get(key);
    const value = fieldValue(field);
    field.dirty = false;
    if (typeof value === "number" && !Number.isFinite(value)) {
      setReason(field, "Enter a number.");
      revertField(card, key);
      return;
    }
    // Read-only rather than disabled, so the field keeps the keyboard focus while it waits.
    field.row.setAttribute("aria-busy", "true");
    field.input.readOnly = true;
    try {
      const detail = await call("PATCH", supplyPath(card.name), { [key]: value });
      setReason(field, "");
      showDetail(card, detail);
    } catch (err) {
      // The supply keeps its value: the field shows it again beside the station's reason.
      setReason(field, err.message);
      revertField(card, key);
    } finally {
      field.row.removeAttribute("aria-busy");
      field.input.readOnly = false;
    }
  }

  function limitText(spec, detail) {
    const maxima = detail.maxima || {};
    const rating = detail.rating || {};
    let top = null;
    if (spec.max && typeof maxima[spec.max] === "number") top = maxima[spec.max];
    else if (spec.ratingShare && typeof rating.voltage === "number") top = rating.voltage * spec.ratingShare;
    else if (spec.fixedMax) top = spec.fixedMax;
    if (top === null) return "";
    const range = `0 – ${plain(top)} ${spec.unit}`;
    return spec.partner ? `${range}, ${spec.partner}` : range;
  }

  // Runs one action of a card; its failure is shown in `reason`, next to the control.
  const reporting = (reason) => async (fn) => {
    reason.textContent = "";
    try {
      await fn();
    } catch (err) {
      reason.textContent = err.message;
    }
  };

  function wireActions(card) {
    const el = card.el;
    const act = reporting(q(el, ".action-reason"));
    // One switching at a time: a second press before the answer would repeat the first.
    const outputSwitch = q(el, ".output-switch");
    outputSwitch.addEventListener("click", () => act(async () => {
      if (outputSwitch.getAttribute("aria-busy") === "true") return;
      outputSwitch.setAttribute("aria-busy", "true");
      try {
        const on = !(card.detail && card.detail.output);
        showDetail(card, await call("PATCH", supplyPath(card.name), { output: on }));
      } finally {
        outputSwitch.removeAttribute("aria-busy");
      }
    }));
    q(el, ".protection-reset").addEventListener("click", () => act(async () => {
      showDetail(card, await call("POST", supplyPath(card.name, "/protection-reset")));
    }));

    const presets = q(el, ".presets");
    const presetNumber = () => Number(presets.elements.preset.value);
    const presetAct = reporting(q(el, ".preset-reason"));
    presets.addEventListener("submit", (ev) => ev.preventDefault());
    q(el, ".preset-save").addEventListener("click", () => presetAct(async () => {
      const voltage = Number(presets.elements.preset_voltage.value);
      const current = Number(presets.elements.preset_current.value);
      const saved = await call("POST", supplyPath(card.name, `/presets/${presetNumber()}`),
                               { voltage, current });
      q(el, ".presets-box summary").textContent =
          `Presets (saved ${saved.preset}: ${plain(saved.voltage)} V, ${plain(saved.current)} A)`;
    }));
    q(el, ".preset-recall").addEventListener("click", () => presetAct(async () => {
      showDetail(card, await call("POST", supplyPath(card.name, `/presets/${presetNumber()}/recall`)));
    }));
    // Picking a preset shows what it holds, so a save starts from its current values; values
    // typed before the answer arrives are the person's and stay.
    let typed = false;
    for (const name of ["preset_voltage", "preset_current"]) {
      presets.elements[name].addEventListener("input", () => { typed = true; });
    }
    presets.elements.preset.addEventListener("change", () => presetAct(async () => {
      typed = false;
      const p = await call("GET", supplyPath(card.name, `/presets/${presetNumber()}`));
      if (typed) return;
      presets.elements.preset_voltage.value = plain(p.voltage);
      presets.elements.preset_current.value = plain(p.current);
    }));

    q(el, ".errors-read").addEventListener("click", () => reporting(q(el, ".errors-reason"))(async () => {
      const answer = await call("POST", supplyPath(card.name, "/errors"));
      const list = q(el, ".errors-list");
      list.replaceChildren();
      const errors = answer.errors || [];
      if (errors.length === 0) {
        const li = document.createElement("li");
        li.textContent = "No error";
        list.append(li);
      }
      for (const e of errors) {
        const li = document.createElement("li");
        li.textContent = `${e.code} ${e.message}`;
        list.append(li);
      }
    }));

    q(el, ".plot-pause").addEventListener("click", (ev) => {
      card.paused = !card.paused;
      card.frozen = card.paused ? Date.now() : null;
      ev.currentTarget.setAttribute("aria-pressed", String(card.paused));
      ev.currentTarget.textContent = card.paused ? "Resume" : "Pause";
      drawSoon(card);
    });
    q(el, ".plot-csv").addEventListener("click", () => exportCsv(card));
  }

  // ---- showing what the station says -----------------------------------------------------------

  // A fresh answer of the station for this supply: everything on the card follows it.
  function showDetail(card, detail) {
    card.detail = detail;
    const el = card.el;
    const identity = detail.identity || {};
    const rating = detail.rating || {};
    q(el, ".model").textContent = identity.model || detail.model || "model not known yet";
    q(el, ".rating").textContent =
        typeof rating.voltage === "number" ? `${plain(rating.voltage)} V / ${plain(rating.current)} A` : "";
    showLink(card, detail.link, detail.error);
    showSettings(card);
    showOutput(card, detail.output, detail.state, detail.trips);
    if (detail.sample) showSample(card, detail.sample);
    if (Array.isArray(detail.events)) {
      card.events = detail.events.slice(-EVENTS_SHOWN);
      showEvents(card);
    }
  }

  function showSettings(card) {
    const detail = card.detail;
    if (!detail || !detail.settings) return;
    for (const [key, field] of card.fields) {
      // A field someone is typing into keeps their entry until they apply or leave it.
      const typing = field.dirty && document.activeElement === field.input;
      if (!typing && key in detail.settings) showFieldValue(field, detail.settings[key]);
      field.limits.textContent = limitText(field.spec, detail);
    }
  }

  function showLink(card, link, error) {
    const badge = q(card.el, ".link");
    const state = link || "unknown";
    card.el.dataset.link = state;
    badge.dataset.state = state;
    badge.textContent = `link ${state}`;
    badge.title = error && error.description ? error.description : "";
    // Nothing can reach a supply whose link is down: its controls say so by being off.
    const disabled = state !== "up";
    for (const control of card.el.querySelectorAll(
        ".switches button, .presets button, .errors-read, .settings input, .settings select")) {
      control.disabled = disabled;
    }
    showAge(card);
  }

  // On a link that is down the readouts are the last ones known; the card says how old.
  function showAge(card) {
    const age = q(card.el, ".stale");
    const sample = card.detail && card.detail.sample;
    const down = card.el.dataset.link !== "up";
    age.hidden = !down;
    age.textContent = down && sample ? `last reading ${clock(sample.time)}` : "no reading";
  }

  function showOutput(card, output, state, trips) {
    const el = card.el;
    if (card.detail) {
      if (typeof output === "boolean") card.detail.output = output;
      if (state) card.detail.state = state;
      if (trips) card.detail.trips = trips;
    }
    const button = q(el, ".output-switch");
    button.setAttribute("aria-pressed", String(Boolean(output)));
    button.textContent = output ? "Output ON" : "Output OFF";
    const mode = q(el, ".mode");
    mode.dataset.mode = state || "unknown";
    mode.textContent = state || "?";
    const t = trips || {};
    for (const [kind, cls] of [["ov", ".ov"], ["oc", ".oc"]]) {
      const badge = q(el, `.trip${cls}`);
      badge.dataset.tripped = String(Boolean(t[kind]));
      badge.setAttribute("aria-label",
                         `${kind === "ov" ? "Over-voltage" : "Over-current"} ${t[kind] ? "tripped" : "not tripped"}`);
    }
  }

  function showSample(card, sample) {
    const rating = (card.detail && card.detail.rating) || {};
    q(card.el, ".volts").textContent = fixed(sample.voltage, digitsFor(rating.voltage || 0));
    q(card.el, ".amps").textContent = fixed(sample.current, digitsFor(rating.current || 0));
    const power = typeof sample.power === "number" ? sample.power : sample.voltage * sample.current;
    q(card.el, ".watts").textContent = `${fixed(power, 2)} W`;
    if (card.detail) card.detail.sample = sample;
    showOutput(card, sample.output, sample.state, sample.trips);
    addPoint(card, sample);
  }

  function addEvent(card, ev) {
    if (card.events.some((e) => e.seq !== undefined && e.seq === ev.seq)) return;
    card.events.push(ev);
    if (card.events.length > EVENTS_SHOWN) card.events.shift();
    showEvents(card);
  }

  // Newest first, so a lost link is the first line a person reads.
  function showEvents(card) {
    const items = card.events.map((ev) => {
      const li = document.createElement("li");
      li.dataset.type = ev.type || "";
      const time = document.createElement("time");
      time.dateTime = ev.time || "";
      time.textContent = clock(ev.time);
      li.append(time, describeEvent(ev));
      return li;
    }).reverse();
    q(card.el, ".events-list").replaceChildren(...items);
  }

  function describeEvent(ev) {
    switch (ev.type) {
      case "link": {
        // The message names the event mostly ("link lost: ...", "reconnected after 3.1 s") and
        // lists the differences of a state change.
        const what = ev.event ? ev.event.replace("_", " ") : `link ${ev.link}`;
        if (!ev.message) return what;
        return ev.message.toLowerCase().includes(what) ? ev.message : `${what}: ${ev.message}`;
      }
      case "trip": {
        const t = ev.trips || {};
        const tripped = [t.ov && "over-voltage", t.oc && "over-current"].filter(Boolean);
        return tripped.length ? `tripped: ${tripped.join(", ")}` : "trips cleared";
      }
      case "settings":
        return `changed through ${ev.source || "?"}: ${Object.entries(ev.changed || {})
            .map(([k, v]) => describeSetting(k, v)).join(", ")}`;
      case "action":
        return `${ev.action}${ev.preset ? ` ${ev.preset}` : ""}`;
      default:
        return ev.type || "event";
    }
  }

  function describeSetting(key, value) {
    if (key === "output") return `output ${value ? "on" : "off"}`;
    const spec = SETTINGS.find((x) => x.key === key);
    if (!spec) return `${key} ${value}`;
    if (spec.choices) {
      const choice = spec.choices.find(([v]) => v === String(value));
      return `${spec.label.toLowerCase()}: ${choice ? choice[1] : value}`;
    }
    if (spec.bool) return `${spec.label} ${value ? "on" : "off"}`;
    return `${spec.label.toLowerCase()} ${plain(value)} ${spec.unit}`;
  }

  // ---- the plot --------------------------------------------------------------------------------

  function addPoint(card, sample) {
    const t = Date.parse(sample.time);
    if (Number.isNaN(t)) return;
    const last = card.samples[card.samples.length - 1];
    if (last && last.t >= t) return;  // the same poll seen twice (page load and stream)
    card.samples.push({ t, time: sample.time, v: sample.voltage, i: sample.current,
                        state: sample.state || "" });
    const oldest = t - KEEP_MS;
    let drop = 0;
    while (drop < card.samples.length && card.samples[drop].t < oldest) drop++;
    if (drop) card.samples.splice(0, drop);
    card.plot.dataset.points = String(card.samples.length);
    if (!card.paused) drawSoon(card);
  }

  function drawSoon(card) {
    if (card.drawPending) return;
    card.drawPending = true;
    requestAnimationFrame(() => {
      card.drawPending = false;
      drawPlot(card);
    });
  }

  // A scale top that reads well: 1, 2 or 5 times a power of ten, at or above the value.
  function niceTop(value) {
    if (!(value > 0)) return 1;
    const p = Math.pow(10, Math.floor(Math.log10(value)));
    for (const m of [1, 2, 5, 10]) if (value <= m * p) return m * p;
    return 10 * p;
  }

  function drawPlot(card) {
    const canvas = card.plot;
    const ratio = window.devicePixelRatio || 1;
    const width = canvas.clientWidth;
    const height = canvas.clientHeight;
    if (!width || !height) return;
    if (canvas.width !== Math.round(width * ratio)) canvas.width = Math.round(width * ratio);
    if (canvas.height !== Math.round(height * ratio)) canvas.height = Math.round(height * ratio);
    const g = canvas.getContext("2d");
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.clearRect(0, 0, width, height);

    const style = getComputedStyle(card.el);
    const colours = { v: style.getPropertyValue("--volts").trim() || "#1256c4",
                      i: style.getPropertyValue("--amps").trim() || "#c2410c",
                      grid: style.getPropertyValue("--line").trim() || "#ccc",
                      ink: style.getPropertyValue("--muted").trim() || "#555" };
    const pad = { left: 48, right: 48, top: 10, bottom: 22 };
    const w = width - pad.left - pad.right;
    const h = height - pad.top - pad.bottom;
    const samples = card.samples;
    const end = card.frozen || Date.now();
    const first = samples.length ? samples[0].t : end;
    const start = Math.min(first, end - MIN_SPAN_MS);
    const span = end - start;
    let vMax = 0;
    let iMax = 0;
    for (const s of samples) {
      if (s.v > vMax) vMax = s.v;
      if (s.i > iMax) iMax = s.i;
    }
    vMax = niceTop(vMax * 1.05);
    iMax = niceTop(iMax * 1.05);
    const x = (t) => pad.left + ((t - start) / span) * w;

    g.font = "12px system-ui, sans-serif";
    g.lineWidth = 1;
    g.strokeStyle = colours.grid;
    g.fillStyle = colours.ink;
    for (let k = 0; k <= 4; k++) {
      const y = pad.top + (h * k) / 4;
      g.beginPath();
      g.moveTo(pad.left, y);
      g.lineTo(pad.left + w, y);
      g.stroke();
      g.fillStyle = colours.v;
      g.textAlign = "right";
      g.fillText(plain(vMax * (1 - k / 4)), pad.left - 4, y + 4);
      g.fillStyle = colours.i;
      g.textAlign = "left";
      g.fillText(plain(iMax * (1 - k / 4)), pad.left + w + 4, y + 4);
    }
    g.fillStyle = colours.ink;
    g.textAlign = "left";
    g.fillText(`-${Math.round(span / 1000)} s`, pad.left, height - 6);
    g.textAlign = "right";
    g.fillText(card.paused ? "paused" : "now", pad.left + w, height - 6);

    g.lineWidth = 2;
    for (const [key, top, colour] of [["v", vMax, colours.v], ["i", iMax, colours.i]]) {
      g.strokeStyle = colour;
      g.beginPath();
      let started = false;
      for (const s of samples) {
        if (s.t > end) break;
        const px = x(s.t);
        const py = pad.top + h - (s[key] / top) * h;
        if (started) g.lineTo(px, py);
        else g.moveTo(px, py);
        started = true;
      }
      g.stroke();
    }
    const seconds = samples.length ? Math.round((samples[samples.length - 1].t - samples[0].t) / 1000) : 0;
    q(card.el, ".plot-span").textContent = samples.length === 0 ? "no samples yet"
      : `${samples.length} sample${samples.length === 1 ? "" : "s"} over ${seconds} s`;
  }

  function exportCsv(card) {
    const lines = ["time,voltage_V,current_A,state"];
    for (const s of card.samples) lines.push(`${s.time},${s.v},${s.i},${s.state}`);
    const blob = new Blob([lines.join("\n") + "\n"], { type: "text/csv" });
    const link = document.createElement("a");
    link.href = URL.createObjectURL(blob);
    link.download = `${card.name}-${new Date().toISOString().replace(/[:.]/g, "-")}.csv`;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  }

  window.addEventListener("resize", () => { for (const card of cards.values()) drawSoon(card); });

  // ---- the event stream ------------------------------------------------------------------------

  function onEvent(message) {
    let ev;
    try {
      ev = JSON.parse(message.data);
    } catch (err) {
      return;
    }
    const card = cards.get(ev.supply);
    if (!card) {
      refreshAll();  // a supply this page has not seen yet
      return;
    }
    switch (ev.type) {
      case "sample":
        if (ev.sample) showSample(card, ev.sample);
        break;
      case "settings":
        if (card.detail && card.detail.settings && ev.changed) {
          const { output, ...settings } = ev.changed;
          Object.assign(card.detail.settings, settings);
          showSettings(card);
          if (typeof output === "boolean") showOutput(card, output, card.detail.state, card.detail.trips);
        } else {
          refresh(card);
        }
        addEvent(card, ev);
        break;
      case "trip":
        showOutput(card, card.detail && card.detail.output, card.detail && card.detail.state, ev.trips);
        addEvent(card, ev);
        break;
      case "link":
        showLink(card, ev.link, null);
        addEvent(card, ev);
        if (ev.link === "up") refresh(card);
        break;
      default:
        addEvent(card, ev);
        refresh(card);
    }
  }

  function showStream(state, text) {
    streamBadge.dataset.state = state;
    streamBadge.textContent = text;
  }

  function openStream() {
    if (stream) stream.close();
    stream = new EventSource("/api/events");
    for (const type of ["sample", "settings", "trip", "link", "action"]) {
      stream.addEventListener(type, onEvent);
    }
    stream.addEventListener("message", onEvent);
    stream.addEventListener("open", () => {
      showStream("live", "live");
      stopFallback();
      refreshAll();  // whatever happened while the stream was away
    });
    stream.addEventListener("error", () => {
      // EventSource tries again by itself; meanwhile the page reads the supplies itself.
      showStream("down", "stream lost, retrying");
      startFallback();
    });
  }

  function startFallback() {
    if (!fallbackTimer) fallbackTimer = setInterval(refreshAll, FALLBACK_POLL_MS);
  }

  function stopFallback() {
    clearInterval(fallbackTimer);
    fallbackTimer = null;
  }

  // ---- loading ---------------------------------------------------------------------------------

  async function refresh(card) {
    try {
      showDetail(card, await call("GET", supplyPath(card.name)));
    } catch (err) {
      if (err.httpStatus === 404) {
        card.el.remove();
        cards.delete(card.name);
      }
    }
  }

  async function refreshAll() {
    let list;
    try {
      list = await call("GET", "/api/supplies");
      notice.hidden = true;
    } catch (err) {
      if (err.httpStatus !== 401) {
        notice.textContent = `Cannot read the supplies: ${err.message}`;
        notice.hidden = false;
      }
      return;
    }
    const supplies = list.supplies || [];
    if (supplies.length === 0) {
      notice.textContent = "This station has no supplies.";
      notice.hidden = false;
    }
    await Promise.all(supplies.map((s) => refresh(cards.get(s.name) || createCard(s.name))));
  }

  async function start() {
    await refreshAll();
    openStream();
  }

  start();
})();
