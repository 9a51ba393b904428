// The gateway's web console: the line, every tag, and a trend of the tag clicked, kept live by
// the gateway's event stream alone (the first "tags" event has every tag whole, later ones only
// those that changed, with their name and what can change, merged into what the page has;
// "line" once a second). The table is built once per tag and its cells changed in place, so
// that hundreds of tags cost only what changed.
'use strict';

(() => {
  const TREND_MS = 10 * 60 * 1000;
  const TOKEN_KEY = 'vantrel.token';

  const tags = Object.create(null); // name -> the tag object as the gateway last sent it
  const rows = new Map(); // name -> {row, cells, set}
  let line = null;
  let writes = false;
  // How far the gateway's clock is ahead of this browser's, from the reads it reports: the
  // trend's window ends at the gateway's now, whatever the two clocks say.
  let clockSkew = 0;

  const trend = {
    name: null,
    generation: 0, // a history answer for an earlier selection is dropped
    loading: false,
    pending: [], // points from events while the history is on its way
    xs: [],
    ys: [],
  };

  const $ = (selector, root = document) => root.querySelector(selector);
  const tbody = $('#tags tbody');

  function setText(element, text) {
    if (element.textContent !== text) element.textContent = text;
  }

  function setClass(element, prefix, value) {
    const name = prefix + value;
    if (element.dataset.cls === name) return;
    if (element.dataset.cls) element.classList.remove(element.dataset.cls);
    element.classList.add(name);
    element.dataset.cls = name;
  }

  function formatNumber(value, digits) {
    return typeof value === 'number' && Number.isFinite(value) ? value.toFixed(digits) : '—';
  }

  // A value as the gateway gives it: numbers as JSON writes them, hex and bits strings bare.
  function formatValue(value) {
    if (value === null || value === undefined) return '—';
    if (typeof value === 'string') return value;
    if (Array.isArray(value)) return '[' + value.map(formatValue).join(', ') + ']';
    return String(value);
  }

  // The gateway's own time stamp, as its clock reads it: the time of day, and the date too
  // when it is not today's; the whole stamp is the cell's tooltip.
  function formatTime(time) {
    if (typeof time !== 'string' || time === '') return '—';
    const match = /^(\d{4}-\d\d-\d\d)T(\d\d:\d\d:\d\d(?:\.\d+)?)/.exec(time);
    if (!match) return time;
    return match[1] === today() ? match[2] : match[1] + ' ' + match[2];
  }

  function today() {
    const now = new Date();
    const pad = (n) => String(n).padStart(2, '0');
    return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
  }

  // The trend's value of a tag: a number, or the first of an array; nothing for hex and bits.
  function trendValue(value) {
    const first = Array.isArray(value) ? value[0] : value;
    return typeof first === 'number' && Number.isFinite(first) ? first : null;
  }

  // ---- the table ----

  function makeRow(tag) {
    const row = document.createElement('tr');
    row.dataset.tag = tag.name;
    row.tabIndex = 0;
    const cells = {};
    for (const field of ['name', 'address', 'value', 'quality', 'time']) {
      const cell = document.createElement('td');
      cell.dataset.field = field;
      row.appendChild(cell);
      cells[field] = cell;
    }
    cells.value.classList.add('num');
    const setCell = document.createElement('td');
    setCell.className = 'set';
    row.appendChild(setCell);
    setText(cells.name, tag.name);
    return {row, cells, setCell, set: null};
  }

  function makeSetControls(entry, name) {
    const form = document.createElement('form');
    form.className = 'set-form';
    const input = document.createElement('input');
    input.type = 'text';
    input.dataset.field = 'set-value';
    input.dataset.testid = 'set-value';
    input.placeholder = 'value';
    input.autocomplete = 'off';
    input.setAttribute('aria-label', 'New value of ' + name);
    const button = document.createElement('button');
    button.type = 'submit';
    button.dataset.field = 'set-button';
    button.dataset.testid = 'set-button';
    button.textContent = 'Set';
    const outcome = document.createElement('output');
    outcome.dataset.field = 'outcome';
    outcome.dataset.testid = 'outcome';
    form.append(input, button, outcome);
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      write(name, input, button, outcome);
    });
    // Typing in the field or pressing its button is no selection of the row.
    form.addEventListener('click', (event) => event.stopPropagation());
    form.addEventListener('keydown', (event) => event.stopPropagation());
    entry.setCell.appendChild(form);
    entry.set = {form, input, button, outcome};
  }

  function showSetControls(entry, tag) {
    const wanted = writes && tag.writable === true;
    if (wanted && !entry.set) makeSetControls(entry, tag.name);
    if (entry.set) entry.set.form.hidden = !wanted;
  }

  function updateRow(entry, tag) {
    const {cells, row} = entry;
    setText(cells.address, tag.address ?? '');
    if (tag.type) cells.address.title = tag.count > 1 ? `${tag.count} × ${tag.type}` : tag.type;
    setText(cells.value, formatValue(tag.value));

    const quality = tag.quality ?? 'none';
    let text = quality === 'none' ? 'waiting' : quality;
    if (quality === 'bad' && tag.reason) text += ': ' + tag.reason;
    setText(cells.quality, text);
    if (cells.quality.title !== text) cells.quality.title = text;
    setClass(cells.quality, 'q-', quality);
    if (row.dataset.quality !== quality) row.dataset.quality = quality;

    setText(cells.time, formatTime(tag.time));
    cells.time.title = tag.time ?? '';
    showSetControls(entry, tag);
  }

  function onTags(list) {
    if (!Array.isArray(list)) return;
    let fragment = null;
    let skew = -Infinity;
    let trendTag = null;
    for (const incoming of list) {
      if (!incoming || typeof incoming.name !== 'string') continue;
      let tag = tags[incoming.name];
      let entry = rows.get(incoming.name);
      if (tag) {
        Object.assign(tag, incoming); // the same object stays in vantrelConsole.tags
      } else {
        tag = tags[incoming.name] = {...incoming};
      }
      if (!entry) {
        entry = makeRow(tag);
        rows.set(tag.name, entry);
        fragment ??= document.createDocumentFragment();
        fragment.appendChild(entry.row);
      }
      updateRow(entry, tag);
      // A good read in this event was made just before it came.
      if (tag.quality === 'good') {
        const readAt = Date.parse(tag.time);
        if (Number.isFinite(readAt)) skew = Math.max(skew, readAt - Date.now());
      }
      if (tag.name === trend.name) trendTag = tag;
    }
    if (skew > -Infinity) clockSkew = skew;
    if (trendTag) onTrendTag(trendTag);
    if (fragment) {
      tbody.appendChild(fragment);
      $('#no-tags').hidden = true;
    }
  }

  tbody.addEventListener('click', (event) => {
    const row = event.target.closest('tr[data-tag]');
    if (row) select(row.dataset.tag);
  });
  tbody.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    const row = event.target.closest('tr[data-tag]');
    if (!row) return;
    event.preventDefault();
    select(row.dataset.tag);
  });

  // ---- writes ----

  const dialog = $('#token-dialog');
  const tokenInput = $('#token-input');
  $('#token-cancel').addEventListener('click', () => dialog.close('cancel'));

  let asking = null; // one question at a time, whichever rows are waiting for it

  // The token, from this tab's storage or asked for once; null when the user declines.
  function token() {
    const stored = sessionStorage.getItem(TOKEN_KEY);
    if (stored) return Promise.resolve(stored);
    if (asking) return asking;
    asking = new Promise((resolve) => {
      tokenInput.value = '';
      // Escape closes with the last answer still there: only an Enter or Write of this time counts.
      dialog.returnValue = '';
      dialog.addEventListener('close', function closed() {
        dialog.removeEventListener('close', closed);
        asking = null;
        const given = tokenInput.value.trim();
        tokenInput.value = '';
        if (dialog.returnValue !== 'ok' || given === '') return resolve(null);
        sessionStorage.setItem(TOKEN_KEY, given);
        resolve(given);
      });
      dialog.showModal();
    });
    return asking;
  }

  function showOutcome(outcome, text, kind) {
    outcome.textContent = text;
    outcome.title = text;
    outcome.className = 'outcome ' + kind;
  }

  async function write(name, input, button, outcome) {
    const payload = input.value.trim();
    if (payload === '') {
      showOutcome(outcome, 'give a value', 'failed');
      return;
    }
    const bearer = await token();
    if (bearer === null) {
      showOutcome(outcome, 'not written: no token', 'failed');
      return;
    }
    button.disabled = true;
    showOutcome(outcome, 'writing…', 'pending');
    try {
      const response = await fetch('api/tags/' + encodeURIComponent(name), {
        method: 'POST',
        headers: {'Authorization': 'Bearer ' + bearer, 'Content-Type': 'text/plain'},
        body: payload,
        cache: 'no-store',
      });
      let result = '';
      try {
        const body = await response.json();
        if (body && typeof body.result === 'string') result = body.result;
      } catch (_) {
        // An answer that is no JSON: its status says enough.
      }
      // A token the gateway refused is asked for again at the next write.
      if (response.status === 401) sessionStorage.removeItem(TOKEN_KEY);
      if (!result) result = response.ok ? 'done' : `failed: HTTP ${response.status}`;
      showOutcome(outcome, result, response.ok ? 'done' : 'failed');
    } catch (_) {
      showOutcome(outcome, 'failed: the gateway did not answer', 'failed');
    } finally {
      button.disabled = false;
    }
  }

  // ---- the header ----

  const lineBox = $('#line');
  const modbusBox = $('#modbus');
  const mqttBox = $('#mqtt');
  const field = (box, name) => $(`[data-field="${name}"]`, box);

  function onLine(next) {
    if (!next || typeof next !== 'object') return;
    line = next;
    setText(field(lineBox, 'transport'), String(next.transport ?? '—'));
    const state = field(lineBox, 'state');
    // "not answering since 12:00:01": the outage's first unanswered request, in local time.
    const since = typeof next.since === 'string' ? new Date(next.since) : null;
    setText(state, String(next.state ?? '—') +
      (since && !Number.isNaN(since.getTime()) ? ' since ' + since.toLocaleTimeString() : ''));
    setClass(state, 'state-', String(next.state ?? 'unknown').replace(/[^a-z]+/g, '-'));
    setText(field(lineBox, 'roundTripsPerSecond'), formatNumber(next.roundTripsPerSecond, 1));

    const reply = next.replyTime;
    setText(field(lineBox, 'replyTime'), reply && typeof reply === 'object'
        ? ['min', 'mean', 'p99'].map((k) => `${k} ${formatNumber(reply[k], 2)}`).join(' · ')
        : 'no replies yet');

    // Each reason on its own, the ones that happened in red; built again only when one moves.
    const failures = field(lineBox, 'failures');
    const counts = next.failures && typeof next.failures === 'object' ? next.failures : {};
    const summary = JSON.stringify(counts);
    if (failures.dataset.summary !== summary) {
      failures.dataset.summary = summary;
      failures.replaceChildren(...Object.entries(counts).map(([reason, n]) => {
        const span = document.createElement('span');
        span.dataset.reason = reason;
        span.textContent = `${reason} ${n}`;
        if (typeof n === 'number' && n > 0) span.className = 'alert';
        return span;
      }));
      if (!failures.firstChild) failures.textContent = '—';
    }

    const abandoned = next.lastAbandoned;
    setText(field(lineBox, 'lastAbandoned'), abandoned && typeof abandoned === 'object'
        ? `${abandoned.what}: ${abandoned.reason} at ${formatTime(abandoned.time)}`
        : 'none');

    const modbus = next.modbus;
    modbusBox.hidden = !(modbus && typeof modbus === 'object');
    if (!modbusBox.hidden) {
      setText(field(modbusBox, 'listening'), modbus.listening
          ? `listening on ${modbus.address}` : `not listening (${modbus.address ?? '—'})`);
      field(modbusBox, 'listening').classList.toggle('alert', !modbus.listening);
      setText(field(modbusBox, 'clients'), String(modbus.clients ?? '—'));
      setText(field(modbusBox, 'requests'), String(modbus.requests ?? '—'));
      setText(field(modbusBox, 'exceptions'), String(modbus.exceptions ?? '—'));
    }

    const mqtt = next.mqtt;
    mqttBox.hidden = !(mqtt && typeof mqtt === 'object' && mqtt.enabled);
    if (!mqttBox.hidden) {
      setText(field(mqttBox, 'broker'), String(mqtt.broker ?? '—'));
      const connected = field(mqttBox, 'connected');
      setText(connected, mqtt.connected ? 'yes' : 'no');
      connected.classList.toggle('alert', !mqtt.connected);
      setText(field(mqttBox, 'spooled'), String(mqtt.spooled ?? '—'));
      setText(field(mqttBox, 'published'),
          String(mqtt.published ?? '—') + (mqtt.dropped > 0 ? ` (${mqtt.dropped} dropped)` : ''));
    }

    const nextWrites = next.writes === true;
    if (nextWrites !== writes) {
      writes = nextWrites;
      document.body.classList.toggle('writes', writes);
      for (const [name, entry] of rows) showSetControls(entry, tags[name]);
    }
    // The line's second is the trend's clock too: the window moves on with no timer of its own.
    if (trend.name !== null) redrawTrend();
  }

  // ---- the trend ----

  const chartBox = $('#chart');
  const trendTitle = $('#trend-title');
  const trendNote = $('#trend-note');

  function windowEnd() {
    const last = trend.xs.length ? trend.xs[trend.xs.length - 1] : -Infinity;
    return Math.max(Date.now() + clockSkew, last);
  }

  // The value holds from its last change until the last good read: drawn on past the last point.
  function drawHold(u) {
    const tag = tags[trend.name];
    if (!tag || !trend.xs.length) return;
    const readAt = Date.parse(tag.time);
    const lastX = trend.xs[trend.xs.length - 1];
    if (!Number.isFinite(readAt) || readAt <= lastX) return;
    const lastY = trend.ys[trend.ys.length - 1];
    const {ctx, bbox} = u;
    ctx.save();
    ctx.beginPath();
    ctx.rect(bbox.left, bbox.top, bbox.width, bbox.height);
    ctx.clip();
    ctx.strokeStyle = u.series[1].stroke();
    ctx.lineWidth = 2 * devicePixelRatio;
    ctx.setLineDash([4 * devicePixelRatio, 4 * devicePixelRatio]);
    ctx.beginPath();
    ctx.moveTo(u.valToPos(lastX, 'x', true), u.valToPos(lastY, 'y', true));
    ctx.lineTo(u.valToPos(readAt, 'x', true), u.valToPos(lastY, 'y', true));
    ctx.stroke();
    ctx.restore();
  }

  function chartSize() {
    const width = Math.max(200, Math.floor(chartBox.clientWidth));
    const height = Math.max(160, Math.floor(chartBox.clientHeight) - 40);
    return {width, height};
  }

  const chart = new uPlot({
    ...chartSize(),
    ms: 1,
    legend: {live: true},
    cursor: {drag: {x: false, y: false}},
    scales: {
      x: {time: true, range: () => [windowEnd() - TREND_MS, windowEnd()]},
      y: {
        range: (u, min, max) => {
          if (min === null || max === null || !Number.isFinite(min)) return [0, 1];
          const pad = min === max ? Math.max(1, Math.abs(min) * 0.1) : (max - min) * 0.08;
          return [min - pad, max + pad];
        },
      },
    },
    series: [
      {label: 'time'},
      {
        label: 'value',
        stroke: '#2563eb',
        width: 2,
        fill: 'rgba(37, 99, 235, 0.08)',
        paths: uPlot.paths.stepped({align: 1}),
      },
    ],
    axes: [{}, {size: 64}],
    hooks: {draw: [drawHold]},
  }, [[], []], chartBox);

  new ResizeObserver(() => chart.setSize(chartSize())).observe(chartBox);

  function redrawTrend() {
    const start = windowEnd() - TREND_MS;
    let drop = 0;
    while (drop < trend.xs.length && trend.xs[drop] < start) drop++;
    if (drop > 0) {
      trend.xs.splice(0, drop);
      trend.ys.splice(0, drop);
    }
    chart.setData([trend.xs, trend.ys]);
    // With no points the x scale is left where it was: moved on by hand.
    if (trend.xs.length === 0) chart.setScale('x', {min: start, max: start + TREND_MS});
  }

  // A point of the selected tag from an event: one per change, as the history keeps them.
  function addPoint(x, y) {
    const n = trend.xs.length;
    if (n > 0 && (x <= trend.xs[n - 1] || y === trend.ys[n - 1])) return false;
    trend.xs.push(x);
    trend.ys.push(y);
    return true;
  }

  function onTrendTag(tag) {
    if (tag.quality !== 'good') return;
    const y = trendValue(tag.value);
    const x = Date.parse(tag.time);
    if (y === null || !Number.isFinite(x)) return;
    if (trend.loading) {
      trend.pending.push([x, y]);
      return;
    }
    addPoint(x, y);
    redrawTrend();
  }

  async function select(name) {
    if (!(name in tags)) return;
    if (trend.name !== null) rows.get(trend.name)?.row.classList.remove('selected');
    rows.get(name)?.row.classList.add('selected');
    trend.name = name;
    const generation = ++trend.generation;
    trend.loading = true;
    trend.pending = [];
    trend.xs = [];
    trend.ys = [];
    redrawTrend();
    setText(trendTitle, `Trend: ${name}, the last 10 minutes`);
    setText(trendNote, 'loading…');

    let points = [];
    let failed = false;
    try {
      const response = await fetch(`api/tags/${encodeURIComponent(name)}/history`,
          {cache: 'no-store'});
      if (!response.ok) throw new Error(`HTTP ${response.status}`);
      const body = await response.json();
      if (body && Array.isArray(body.points)) points = body.points;
    } catch (_) {
      failed = true;
    }
    if (generation !== trend.generation) return;

    trend.loading = false;
    for (const point of points) {
      if (!Array.isArray(point)) continue;
      const [x, y] = point;
      if (Number.isFinite(x) && Number.isFinite(y) &&
          (trend.xs.length === 0 || x > trend.xs[trend.xs.length - 1])) {
        trend.xs.push(x);
        trend.ys.push(y);
      }
    }
    for (const [x, y] of trend.pending) addPoint(x, y);
    trend.pending = [];
    redrawTrend();

    const tag = tags[name];
    let note = '';
    if (failed) note = 'The history could not be read; new values are drawn as they come.';
    else if (tag.value !== null && trendValue(tag.value) === null) {
      note = 'Its values are not numbers: no trend.';
    } else if (Array.isArray(tag.value)) note = 'The first of its values.';
    setText(trendNote, note);
  }

  // ---- the event stream ----

  const streamBadge = $('#stream');

  function streamState(text, kind) {
    setText(streamBadge, text);
    setClass(streamBadge, '', kind);
    document.body.classList.toggle('offline', kind !== 'live');
  }

  function parse(event) {
    try {
      return JSON.parse(event.data);
    } catch (_) {
      return null;
    }
  }

  function connect() {
    const events = new EventSource('api/events');
    events.addEventListener('open', () => streamState('live', 'live'));
    events.addEventListener('tags', (event) => onTags(parse(event)?.tags));
    events.addEventListener('line', (event) => onLine(parse(event)));
    events.addEventListener('error', () => {
      if (events.readyState === EventSource.CLOSED) {
        // The browser gives up on a stream the gateway answered with an error: try again later.
        streamState('no connection to the gateway', 'lost');
        events.close();
        setTimeout(connect, 5000);
      } else {
        streamState('reconnecting to the gateway', 'lost');
      }
    });
  }

  window.vantrelConsole = {
    get chart() {
      return chart;
    },
    tags,
    select,
  };

  streamState('connecting', 'connecting');
  connect();
})();
