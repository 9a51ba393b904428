// The gateway's web console in a real browser (Debian's chromium, driven by puppeteer-core from
// the project's node_modules) and its JSON API through fetch, against vantrel-gateway polling
// vantrel-sim over TCP on loopback.
//
//   node tests/web/console_test.mjs GATEWAY SIM [--screenshot FILE]
//
// Every scenario says "ok" or "not ok" with why, and the last line counts them. With
// --screenshot the page is also saved as a picture once it shows values and a trend. Every
// program started here is ended on the way out, also when a scenario fails or the run is
// interrupted.

import {spawn, spawnSync} from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import {createRequire} from 'node:module';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import {fileURLToPath} from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const chromium = '/usr/bin/chromium';

// A value or an element shows up within this; generous, as the machine is shared.
const WAIT_MS = 10_000;
// Reads fail only after each request's tries, each with a reply timeout of a second or more.
const FAIL_WAIT_MS = 30_000;
// The gateway's scan interval here.
const SCAN_MS = 100;
// A change in the controller reaches the page within this, plus a scan.
const CHANGE_MS = 1000;

function usage(message) {
  console.error(`console_test: ${message}`);
  console.error('usage: node console_test.mjs GATEWAY SIM [--screenshot FILE]');
  process.exit(2);
}

const given = process.argv.slice(2);
let screenshot = null;
const programs = [];
for (let i = 0; i < given.length; ++i) {
  if (given[i] === '--screenshot') {
    if (i + 1 >= given.length) usage('--screenshot needs a FILE');
    screenshot = path.resolve(given[++i]);
  } else {
    programs.push(given[i]);
  }
}
if (programs.length !== 2) usage('give the gateway and the simulator programs');
const [gatewayPath, simPath] = programs;
for (const program of programs) {
  if (!fs.existsSync(program)) usage(`${program}: no such program (build it first)`);
}

let puppeteer;
try {
  puppeteer = createRequire(path.join(root, 'package.json'))('puppeteer-core');
} catch (error) {
  if (error.code !== 'MODULE_NOT_FOUND') throw error;
  console.error(
      `console_test: puppeteer-core is missing from ${root}/node_modules: run scripts/bootstrap`);
  process.exit(1);
}
if (!fs.existsSync(chromium)) {
  console.error(`console_test: ${chromium} is missing: run scripts/bootstrap`);
  process.exit(1);
}

// ---- The plant: the tags, the controller's memory behind them, what each tag shows ----

// Each tag, the words behind it in the simulator, and what the gateway makes of them: the value
// and the type /api/tags gives (null: not looked at).
const PLANT = [
  {
    tag: {name: 'speed', address: 'D100', type: 'uint16', writable: true},
    memory: {D100: 1234},
    shown: 1234,
    type: 'uint16'
  },
  // -100000, the low word first.
  {
    tag: {name: 'total', address: 'D110', type: 'int32'},
    memory: {D110: 31072, D111: 65534},
    shown: -100000,
    type: 'int32'
  },
  // 25.5 as a float (0x41CC0000), shown x 0.5.
  {
    tag: {name: 'flow', address: 'D120', type: 'float32', scale: 0.5},
    memory: {D120: 0, D121: 16844},
    shown: 12.75,
    type: 'float32'
  },
  {
    tag: {name: 'code', address: 'D130', type: 'hex'},
    memory: {D130: 48879},
    shown: '0xBEEF',
    type: 'hex'
  },
  {tag: {name: 'run', address: 'M12A'}, memory: {M12A: 1}, shown: 1, type: null},
  // A name that must be escaped in a URL; the default type.
  {
    tag: {name: 'pump east', address: 'D140', writable: true},
    memory: {D140: 5},
    shown: 5,
    type: 'uint16'
  },
];
const TAGS = PLANT.map((p) => p.tag);
const MEMORY = Object.assign({}, ...PLANT.map((p) => p.memory));
const SHOWN = Object.fromEntries(PLANT.map((p) => [p.tag.name, p.shown]));
const TYPES = Object.fromEntries(PLANT.map((p) => [p.tag.name, p.type]));

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-web-'));
const token = `console-${process.pid}-${Math.random().toString(36).slice(2, 12)}`;
// The token with its last character changed (to another one, whatever the token ends in).
const wrongToken = `${token.slice(0, -1)}${token.endsWith('x') ? 'y' : 'x'}`;
fs.writeFileSync(path.join(scratch, 'tags.json'), JSON.stringify(TAGS, null, 1));
fs.writeFileSync(path.join(scratch, 'memory.json'), JSON.stringify(MEMORY));
fs.writeFileSync(path.join(scratch, 'token'), `${token}\n`);

// HTTPS: a CA of the test's own and the console's certificate for 127.0.0.1 signed by it, made
// by openssl. The browser trusts the certificate's key by its hash, as a test may.
function openssl(...args) {
  const run = spawnSync('openssl', args, {cwd: scratch, encoding: 'utf8'});
  if (run.status !== 0) throw new Error(`openssl ${args.join(' ')}: ${run.stderr ?? run.error}`);
}
const EC = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
openssl('req', '-x509', ...EC, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-subj',
        '/CN=the console test CA');
openssl('req', ...EC, '-keyout', 'console.key', '-out', 'console.csr', '-subj', '/CN=localhost');
fs.writeFileSync(
    path.join(scratch, 'console.ext'),
    'subjectAltName = IP:127.0.0.1, DNS:localhost\nextendedKeyUsage = serverAuth\n');
openssl('x509', '-req', '-in', 'console.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key',
        '-CAcreateserial', '-days', '2', '-extfile', 'console.ext', '-out', 'console.pem');
const consoleKeyHash =
    crypto.createHash('sha256')
        .update(new crypto.X509Certificate(fs.readFileSync(path.join(scratch, 'console.pem')))
                    .publicKey.export({type: 'spki', format: 'der'}))
        .digest('base64');

// ---- Programs: their standard output a line at a time, standard error kept for failures ----

const running = new Set();

class Program {
  constructor(name, file, args) {
    this.name = name;
    this.lines = [];
    this.waiters = [];
    this.stderr = '';
    this.ended = null;
    this.queue = Promise.resolve();
    this.child = spawn(file, args, {stdio: ['pipe', 'pipe', 'pipe']});
    running.add(this);
    this.done = new Promise((resolve) => {
      // 'close' comes after the last output, so no line is lost to an early 'exit'.
      this.child.on('close', (code, signal) => {
        this.ended = {code, signal};
        running.delete(this);
        this.wake();
        resolve(this.ended);
      });
    });
    this.child.on('error', (error) => {
      this.stderr += `\n(${error.message})`;
      if (this.child.exitCode === null && this.child.pid === undefined) {
        this.ended = {code: null, signal: null};
        running.delete(this);
        this.wake();
      }
    });
    this.child.stdin.on('error', () => {});  // a program that went away takes no more commands
    readline.createInterface({input: this.child.stdout}).on('line', (line) => {
      this.lines.push(line);
      this.wake();
    });
    this.child.stderr.setEncoding('utf8');
    this.child.stderr.on('data', (text) => {
      this.stderr += text;
    });
  }

  tail() {
    const lines = this.stderr.trimEnd().split('\n').slice(-15).join('\n    ');
    return lines ? `; its standard error ends:\n    ${lines}` : '';
  }

  wake() {
    while (this.waiters.length > 0 && (this.lines.length > 0 || this.ended)) {
      const waiter = this.waiters.shift();
      clearTimeout(waiter.timer);
      if (this.lines.length > 0) {
        waiter.resolve(this.lines.shift());
      } else {
        waiter.reject(new Error(
            `${this.name} ended (${describeEnd(this.ended)}) before ` +
            `${waiter.what}${this.tail()}`));
      }
    }
  }

  // The next line on standard output.
  nextLine(ms, what) {
    return new Promise((resolve, reject) => {
      const waiter = {resolve, reject, what};
      waiter.timer = setTimeout(() => {
        this.waiters.splice(this.waiters.indexOf(waiter), 1);
        reject(new Error(`${this.name}: no ${what} within ${ms} ms${this.tail()}`));
      }, ms);
      this.waiters.push(waiter);
      this.wake();
    });
  }

  async lineMatching(pattern, ms, what) {
    const until = Date.now() + ms;
    for (;;) {
      const line = await this.nextLine(Math.max(1, until - Date.now()), what);
      const match = pattern.exec(line);
      if (match) return match;
    }
  }

  // A command on standard input and its one-line answer, one command at a time.
  command(line) {
    const answer = this.queue.then(() => {
      this.child.stdin.write(`${line}\n`);
      return this.nextLine(WAIT_MS, `answer to "${line}"`);
    });
    this.queue = answer.catch(() => {});
    return answer;
  }

  // SIGTERM, then SIGKILL if it does not end in time; how it ended.
  async stop(ms = 15_000) {
    if (this.ended) return this.ended;
    this.child.kill('SIGTERM');
    let timer;
    const late = new Promise((resolve) => {
      timer = setTimeout(() => resolve(null), ms);
    });
    const ended = await Promise.race([this.done, late]);
    clearTimeout(timer);
    if (ended) return ended;
    this.child.kill('SIGKILL');
    await this.done;
    return {...this.ended, late: true};
  }
}

// SIGTERM ends a run cleanly: the gateway with 128 + 15 as shells expect, the simulator with 0,
// either within the time and with nothing from the sanitizers (the programs are built with them).
async function stopCleanly(program) {
  const ended = await program.stop();
  const expected = program.name === 'vantrel-gateway' ? 143 : 0;
  check(!ended.late, `${program.name} did not end within 15 s of SIGTERM${program.tail()}`);
  check(
      ended.code === expected,
      `${program.name} ended with ${describeEnd(ended)} after SIGTERM, not status ${expected}` +
          program.tail());
  check(
      !/AddressSanitizer|LeakSanitizer|runtime error:/.test(program.stderr),
      `${program.name}'s sanitizers reported${program.tail()}`);
}

function describeEnd(ended) {
  if (!ended) return 'running';
  return ended.signal ? `signal ${ended.signal}` : `status ${ended.code}`;
}

// A simulator and a gateway polling it, with the console on a free port.
async function startPlant({writes, listen = false, https = false}) {
  const sim = new Program(
      'vantrel-sim', simPath,
      ['--tcp', '127.0.0.1:0', '--memory', path.join(scratch, 'memory.json')]);
  const [, simAddress] = await sim.lineMatching(
      /^listening on tcp (\S+:\d+)$/, 30_000, '"listening on tcp HOST:PORT" line');
  const args = [
    '--tcp', simAddress, '--tags', path.join(scratch, 'tags.json'), '--http', '127.0.0.1:0',
    '--interval', String(SCAN_MS), '--http-token-file', path.join(scratch, 'token'),
    // The streams' limit is looked at from one address: more than one address holds by default.
    '--http-max-per-client', '100'
  ];
  if (writes) args.push('--http-writes');
  if (listen) args.push('--listen', '127.0.0.1:0');
  if (https) {
    args.push('--http-cert', path.join(scratch, 'console.pem'));
    args.push('--http-key', path.join(scratch, 'console.key'));
  }
  const gateway = new Program('vantrel-gateway', gatewayPath, args);
  // Where Modbus clients connect comes first, when served.
  const modbus = listen ?
      (await gateway.lineMatching(
          /^listening on (\S+:\d+)$/, 30_000, '"listening on HOST:PORT" line'))[1] :
      null;
  const [, base] = await gateway.lineMatching(
      /^web console on (https?:\/\/\S+\/)$/, 30_000, '"web console on http://..." line');
  return {sim, gateway, base, transport: `tcp ${simAddress}`, modbus};
}

// ---- Checks ----

function check(condition, message) {
  if (!condition) throw new Error(message);
}

function same(actual, expected, what) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  check(a === e, `${what}: ${a}, not ${e}`);
}

async function getJson(base, route, expectStatus = 200) {
  const response = await fetch(new URL(route, base), {signal: AbortSignal.timeout(WAIT_MS)});
  const text = await response.text();
  check(
      response.status === expectStatus,
      `GET ${route}: status ${response.status}, not ${expectStatus}: ${text.slice(0, 200)}`);
  check(
      (response.headers.get('content-type') ?? '').includes('application/json'),
      `GET ${route}: content type ${response.headers.get('content-type')}`);
  try {
    return JSON.parse(text);
  } catch (error) {
    throw new Error(`GET ${route}: not JSON (${error.message}): ${text.slice(0, 200)}`);
  }
}

// A write of the tag through the API; authorization: the header's value, or null for none.
async function post(base, name, body, authorization) {
  const response = await fetch(new URL(`api/tags/${encodeURIComponent(name)}`, base), {
    method: 'POST',
    body,
    headers: authorization === null ? {} : {Authorization: authorization},
    signal: AbortSignal.timeout(90_000),
  });
  const text = await response.text();
  let json = null;
  try {
    json = JSON.parse(text);
  } catch {
    // Not JSON: the checks say so with the text.
  }
  return {status: response.status, json, text};
}

// A request of the path exactly as given, with the headers given (Host among them, which fetch
// does not let a script set); a body given as chunks goes in chunks (Transfer-Encoding: chunked).
function rawRequest(base, {method = 'GET', path, headers = {}, chunks = null}) {
  const {hostname, port} = new URL(base);
  return new Promise((resolve, reject) => {
    const request = http.request({hostname, port, method, path, headers, timeout: WAIT_MS}, (response) => {
      let body = '';
      response.setEncoding('utf8');
      response.on('data', (text) => {
        body += text;
      });
      response.on(
          'end',
          () => resolve(
              {status: response.statusCode, body, type: response.headers['content-type'] ?? ''}));
    });
    request.on(
        'timeout',
        () => request.destroy(new Error(`${method} ${path}: no answer within ${WAIT_MS} ms`)));
    request.on('error', reject);
    for (const chunk of chunks ?? []) request.write(chunk);
    request.end();
  });
}

function rawGet(base, rawPath) {
  return rawRequest(base, {path: rawPath});
}

// The simulator's words, as its "get" answers them: "D100=1234 D101=0".
async function memory(sim, address, count = 1) {
  const answer = await sim.command(`get ${address} ${count}`);
  check(/^([A-Z]+\w*=\d+ ?)+$/.test(answer), `get ${address} ${count}: answered "${answer}"`);
  return answer;
}

async function setMemory(sim, address, value) {
  const answer = await sim.command(`set ${address} ${value}`);
  check(answer.startsWith(`${address}=`), `set ${address} ${value}: answered "${answer}"`);
}

// A server-sent event stream, read with fetch.
async function openEvents(base) {
  const abort = new AbortController();
  const response = await fetch(new URL('api/events', base), {signal: abort.signal});
  check(response.status === 200, `GET /api/events: status ${response.status}`);
  check(
      (response.headers.get('content-type') ?? '').startsWith('text/event-stream'),
      `GET /api/events: content type ${response.headers.get('content-type')}`);
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let buffer = '';
  let pending = null;
  const events = [];
  const parse = () => {
    for (let end; (end = buffer.search(/\r?\n\r?\n/)) >= 0;) {
      const block = buffer.slice(0, end);
      buffer = buffer.slice(end).replace(/^\r?\n\r?\n/, '');
      let event = 'message';
      const data = [];
      for (const line of block.split(/\r?\n/)) {
        if (line.startsWith(':')) continue;  // a comment: the keepalive
        const colon = line.indexOf(':');
        const field = colon < 0 ? line : line.slice(0, colon);
        const value = colon < 0 ? '' : line.slice(colon + 1).replace(/^ /, '');
        if (field === 'event') event = value;
        if (field === 'data') data.push(value);
      }
      if (data.length === 0) continue;
      let parsed;
      try {
        parsed = JSON.parse(data.join('\n'));
      } catch (error) {
        throw new Error(`event ${event}: data is not JSON (${error.message}): ${data.join('\n')}`);
      }
      events.push({event, data: parsed});
    }
  };
  return {
    // The next event that passes test, skipping the others.
    async next(test, ms, what) {
      const until = Date.now() + ms;
      for (;;) {
        while (events.length > 0) {
          const event = events.shift();
          if (test(event)) return event;
        }
        const left = until - Date.now();
        if (left <= 0) throw new Error(`/api/events: no ${what} within ${ms} ms`);
        pending ??= reader.read();
        let timer;
        const late = new Promise((resolve) => {
          timer = setTimeout(() => resolve('late'), left);
        });
        const read = await Promise.race([pending, late]);
        clearTimeout(timer);
        if (read === 'late') continue;
        pending = null;
        if (read.done) throw new Error(`/api/events: the stream ended before ${what}`);
        buffer += decoder.decode(read.value, {stream: true});
        parse();
      }
    },
    close() { abort.abort(); },
  };
}

// ---- The browser ----

let browser = null;
const pageFaults = [];

// In each page, before its own script: finding a tag's row and cells by name, with the name
// compared as it is (no selector escaping for names with spaces or quotes).
function pageHelpers() {
  globalThis.__consoleTest = {
    row(name) {
      return [...document.querySelectorAll('tr[data-tag]')].find((r) => r.dataset.tag === name) ??
          null;
    },
    text(element) { return element ? element.textContent.replace(/\s+/g, ' ').trim() : null; },
    cell(name, field) {
      const row = this.row(name);
      return this.text(row && row.querySelector(`[data-field="${field}"]`));
    },
    // The rows of names as shown, for a failure to say.
    table(names) {
      const shown = (n) => {
        const row = this.row(n);
        return row ? [...row.cells].map((c) => this.text(c)).join(' / ') : 'no row';
      };
      return names.map((n) => `${n}: ${shown(n)}`).join(' | ');
    },
  };
}

async function openPage(base) {
  const page = await browser.newPage();
  await page.setViewport({width: 1280, height: 860});
  const origin = new URL(base).origin;
  page.on('pageerror', (error) => pageFaults.push(`the page threw: ${error.message}`));
  page.on('request', (request) => {
    const url = request.url();
    if (!url.startsWith(origin) && !url.startsWith('data:') && !url.startsWith('blob:')) {
      pageFaults.push(`the page asked another server: ${url}`);
    }
  });
  await page.evaluateOnNewDocument(pageHelpers);
  await page.goto(base, {waitUntil: 'domcontentloaded', timeout: 30_000});
  return page;
}

// Waits until test(...args) is true in the page, looked at on every change of the document;
// the failure says what the page showed then.
async function waitPage(page, what, ms, test, ...args) {
  try {
    const handle = await page.waitForFunction(test, {polling: 'mutation', timeout: ms}, ...args);
    return await handle.jsonValue();
  } catch (error) {
    if (error.name !== 'TimeoutError') throw error;
    const shown =
        await page.evaluate((names) => __consoleTest.table(names), TAGS.map((t) => t.name))
            .catch(() => '(the page is gone)');
    throw new Error(`${what}: not within ${ms} ms; the table shows ${shown}`);
  }
}

// A cell that shows exactly is, or has every text of has (no eval in the page: its policy may
// forbid it).
function waitCell(page, name, field, {is, has = []}, what, ms = WAIT_MS) {
  return waitPage(page, what, ms, (n, f, exact, parts) => {
    const text = __consoleTest.cell(n, f);
    return text !== null && (exact === null || text === exact) &&
        parts.every((part) => text.includes(part));
  }, name, field, is ?? null, has);
}

function waitValue(page, name, value, ms = WAIT_MS) {
  return waitCell(page, name, 'value', {is: String(value)}, `${name} shown as ${value}`, ms);
}

// Waits until the chart's values end in the values of endsIn, or are all the value of allAre;
// looked at every 100 ms (the chart draws on a canvas: no change of the document). Its times and
// values then.
async function waitChart(page, what, {endsIn = null, allAre = null}) {
  try {
    const handle = await page.waitForFunction((ends, all) => {
      const data = window.vantrelConsole?.chart?.data;
      if (!data || !data[0] || !data[1]) return false;
      const xs = Array.from(data[0]);
      const ys = Array.from(data[1]);
      const passes = ends !== null ?
          JSON.stringify(ys.slice(-ends.length)) === JSON.stringify(ends) :
          ys.length > 0 && ys.every((y) => y === all);
      return passes && {xs, ys};
    }, {polling: 100, timeout: WAIT_MS}, endsIn, allAre);
    return await handle.jsonValue();
  } catch (error) {
    if (error.name !== 'TimeoutError') throw error;
    const shown =
        await page.evaluate(() => JSON.stringify(window.vantrelConsole?.chart?.data ?? null));
    throw new Error(`${what}: not within ${WAIT_MS} ms; the chart has ${shown.slice(0, 400)}`);
  }
}

// ---- Scenarios ----

const scenarios = [];
function scenario(name, body) { scenarios.push({name, body}); }

let plant = null;
let page = null;

scenario('the static files are served from the program, and nothing else', async () => {
  const cases = [
    {route: '/', status: 200, type: 'text/html', has: '<'},
    {route: '/app.js', status: 200, type: 'javascript'},
    {route: '/style.css', status: 200, type: 'text/css'},
    {route: '/uplot.min.js', status: 200, type: 'javascript', has: 'uPlot'},
    {route: '/uplot.min.css', status: 200, type: 'text/css', has: 'uplot'},
    {route: '/index.htm', status: 404},
    {route: '/web_files.h', status: 404},
    // Sent as they are: a URL parser would take the dots out before the server saw them.
    {route: '/../../etc/passwd', status: 404},
    {route: '/%2e%2e/%2e%2e/etc/passwd', status: 404},
    {route: '/app.js/../../../etc/passwd', status: 404},
  ];
  for (const c of cases) {
    const response = await rawGet(plant.base, c.route);
    const body = response.body;
    check(
        response.status === c.status, `GET ${c.route}: status ${response.status}, not ${c.status}`);
    if (c.status !== 200) continue;
    const type = response.type;
    check(type.includes(c.type), `GET ${c.route}: content type "${type}", not ${c.type}`);
    check(body.length > 0, `GET ${c.route}: empty`);
    if (c.has) check(body.includes(c.has), `GET ${c.route}: no "${c.has}" in it`);
  }
});

scenario('the table shows the simulator\'s values of every type', async () => {
  page = await openPage(plant.base);
  for (const [name, value] of Object.entries(SHOWN)) {
    await waitValue(page, name, value);
    await waitCell(page, name, 'quality', {has: ['good']}, `${name} of good quality`);
  }
});

scenario('/api/tags: every tag with its value, quality and time of reading', async () => {
  const {tags} = await getJson(plant.base, 'api/tags');
  check(Array.isArray(tags), '/api/tags: no "tags" array');
  same(tags.map((t) => t.name), TAGS.map((t) => t.name), '/api/tags: the names');
  const keys =
      ['name', 'address', 'type', 'count', 'writable', 'value', 'quality', 'reason', 'time'];
  for (const [i, tag] of tags.entries()) {
    const what = `/api/tags: ${tag.name}`;
    same(Object.keys(tag).sort(), [...keys].sort(), `${what}: the keys`);
    same(tag.address, TAGS[i].address, `${what}: address`);
    if (TYPES[tag.name]) same(tag.type, TYPES[tag.name], `${what}: type`);
    same(tag.count, 1, `${what}: count`);
    same(tag.writable, TAGS[i].writable === true, `${what}: writable`);
    same(tag.value, SHOWN[tag.name], `${what}: value`);
    same(tag.quality, 'good', `${what}: quality`);
    same(tag.reason, '', `${what}: reason`);
    const time = Date.parse(tag.time);
    check(
        /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$/.test(tag.time) &&
            Math.abs(Date.now() - time) < 60_000,
        `${what}: time ${tag.time} is not a recent read`);
  }
});

scenario('/api/line: the line, the Modbus server, MQTT and writes', async () => {
  const line = await getJson(plant.base, 'api/line');
  same(line.transport, plant.transport, '/api/line: transport');
  same(line.state, 'up', '/api/line: state');
  check(
      typeof line.roundTripsPerSecond === 'number' && line.roundTripsPerSecond >= 0,
      `/api/line: roundTripsPerSecond ${line.roundTripsPerSecond}`);
  const reply = line.replyTime;
  // (The mean may pass the 99th percentile: one stall among a hundred quick replies does it.)
  check(
      reply && [reply.min, reply.mean, reply.p99].every((v) => typeof v === 'number' && v >= 0) &&
          reply.min <= reply.mean && reply.min <= reply.p99,
      `/api/line: replyTime after replies ${JSON.stringify(reply)}`);
  same(
      Object.keys(line.failures ?? {}).sort(),
      ['bad reply', 'line down', 'no reply', 'wrong length'], '/api/line: the failures counted');
  check(
      Object.values(line.failures).every((n) => Number.isInteger(n) && n >= 0),
      `/api/line: failures ${JSON.stringify(line.failures)}`);
  same(line.lastAbandoned, null, '/api/line: lastAbandoned before any fault');
  same(line.modbus?.listening, false, '/api/line: modbus.listening without --listen');
  same(line.mqtt?.enabled, false, '/api/line: mqtt.enabled without --mqtt');
  same(line.writes, true, '/api/line: writes with --http-writes');
});

scenario('/api/events: every tag first, then what changed, and the line', async () => {
  const events = await openEvents(plant.base);
  try {
    const first = await events.next(() => true, WAIT_MS, 'first event');
    same(first.event, 'tags', '/api/events: the first event');
    same(first.data.tags.map((t) => t.name), TAGS.map((t) => t.name), 'the first tags event');
    const line = await events.next((e) => e.event === 'line', 3000, 'line event');
    same(line.data.transport, plant.transport, 'the line event: transport');
    // What each tag was last said to be: a later event carries a tag only when its value,
    // quality or time of reading (sent on once a second) moved.
    const last = new Map(first.data.tags.map((t) => [t.name, JSON.stringify(t)]));
    const unchanged = [];
    const follow = (e) => {
      if (e.event !== 'tags') return false;
      for (const t of e.data.tags) {
        if (last.get(t.name) === JSON.stringify(t)) unchanged.push(t.name);
        last.set(t.name, JSON.stringify(t));
      }
      return e.data.tags.some((t) => t.name === 'speed' && t.value === 8);
    };
    await setMemory(plant.sim, 'D100', 8);
    const changed = await events.next(follow, WAIT_MS, 'tags event with speed 8');
    check(
        unchanged.length === 0,
        `a tags event carries ${unchanged.join(', ')} unchanged: ${JSON.stringify(changed.data)}`);
    // Past the first, a tag comes with its name and what can change: its address, type, count
    // and writable never do.
    const speed = changed.data.tags.find((t) => t.name === 'speed');
    same(Object.keys(speed).sort(), ['name', 'quality', 'reason', 'time', 'value'],
         'speed in a later tags event: its members');
  } finally {
    events.close();
  }
});

scenario('event streams beyond the limit are refused, and the API still answers', async () => {
  const open = [];
  let refused = null;
  try {
    // The page holds one already; the console's threads are 64, its streams at most 48.
    while (refused === null && open.length < 64) {
      const abort = new AbortController();
      const response = await fetch(
          new URL('api/events', plant.base),
          {signal: AbortSignal.any([abort.signal, AbortSignal.timeout(WAIT_MS)])});
      if (response.status !== 200) {
        refused = {status: response.status, body: await response.text(), opened: open.length};
        break;
      }
      open.push(abort);
    }
    check(refused !== null, `${open.length} more event streams opened, none refused`);
    same(refused.status, 503, `the stream after ${refused.opened} more: status`);
    same(JSON.parse(refused.body), {result: 'failed: too many event streams open'},
         'the refused stream: body');
    const tags = await getJson(plant.base, 'api/tags');
    same(tags.tags.map((t) => t.name), TAGS.map((t) => t.name), '/api/tags with every stream open');
    await getJson(plant.base, 'api/line');
  } finally {
    for (const abort of open) abort.abort();
  }
  // A stream that has gone is seen at its next event (the line's, each second): room again.
  const until = Date.now() + WAIT_MS;
  for (;;) {
    const response = await fetch(new URL('api/events', plant.base), {signal: AbortSignal.timeout(WAIT_MS)});
    const status = response.status;
    await response.body.cancel();
    if (status === 200) break;
    check(Date.now() < until, `an event stream still refused ${WAIT_MS} ms after the others closed`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  await waitValue(page, 'speed', 8);  // the page's own stream went on
});

scenario('a change in the controller shows in the page within a second and a scan', async () => {
  await waitValue(page, 'speed', 8);
  // Three changes, and the quickest must make it: a shared machine may stall any one of them
  // (a scheduler's pause of a second is no fault of the console), not all three.
  const took = [];
  for (const value of [7, 9, 7]) {
    const setAt = Date.now();
    await setMemory(plant.sim, 'D100', value);
    const shownAt = await waitPage(
        page, `speed shown as ${value}`, WAIT_MS,
        (expected) => __consoleTest.cell('speed', 'value') === expected && Date.now(),
        String(value));
    took.push(shownAt - setAt);
  }
  console.log(`# from the set to the page: ${took.join(', ')} ms`);
  // The page keeps what only the first event said of the tag.
  await waitCell(page, 'speed', 'address', {is: 'D100'}, 'speed\'s address after its changes');
  check(Math.min(...took) <= CHANGE_MS + SCAN_MS, `speed took ${took.join(', ')} ms from the set to the page`);
});

scenario('/api/tags/<name>/history: one point per change, numbers only', async () => {
  const start = Date.now();
  for (const value of [31, 32, 33]) {
    await setMemory(plant.sim, 'D100', value);
    await waitValue(page, 'speed', value);
  }
  const history = await getJson(plant.base, 'api/tags/speed/history');
  same(history.name, 'speed', 'history: name');
  const points = history.points;
  check(
      Array.isArray(points) &&
          points.every(
              (p) => Array.isArray(p) && p.length === 2 && Number.isInteger(p[0]) &&
                  typeof p[1] === 'number'),
      `history: points ${JSON.stringify(points)}`);
  check(
      points.every((p, i) => i === 0 || p[0] > points[i - 1][0]),
      `history: times do not increase: ${JSON.stringify(points)}`);
  // One point per change: the three values in a row, each once, in the time they were set.
  const recent = points.filter((p) => p[0] >= start - 1000).map((p) => p[1]);
  same(recent.slice(-3), [31, 32, 33], 'history: the last changes');
  same(recent.filter((v) => v === 32).length, 1, 'history: points of value 32');
  const spaced = await getJson(plant.base, `api/tags/${encodeURIComponent('pump east')}/history`);
  same(spaced.name, 'pump east', 'history of "pump east": name');
  same(spaced.points.at(-1)?.[1], 5, 'history of "pump east": its value');
  same((await getJson(plant.base, 'api/tags/code/history')).points, [], 'history of a hex tag');
  await getJson(plant.base, 'api/tags/nothing/history', 404);
});

scenario('the trend chart shows the selected tag\'s changes', async () => {
  await selectRow(page, 'speed');
  const values = [41, 42, 43, 44];
  for (const value of values) {
    await setMemory(plant.sim, 'D100', value);
    await waitValue(page, 'speed', value);
  }
  const data = await waitChart(page, `the chart's values ending in ${values}`, {endsIn: values});
  check(data.xs.length === data.ys.length, 'the chart: as many times as values');
  check(data.xs.every((x, i) => i === 0 || x >= data.xs[i - 1]), 'the chart: times go back');
  // The last point's time is the history's, in seconds or milliseconds as the chart was told.
  const history = await getJson(plant.base, 'api/tags/speed/history');
  const lastMs = history.points.at(-1)[0];
  const lastX = data.xs.at(-1);
  check(
      Math.abs(lastX - lastMs / 1000) < 0.002 || Math.abs(lastX - lastMs) < 2,
      `the chart's last time ${lastX} is not the history's ${lastMs} ms`);
  const canvas = await page.evaluate(() => {
    const c = window.vantrelConsole.chart.root?.querySelector('canvas');
    return c ? {width: c.width, height: c.height} : null;
  });
  check(
      canvas && canvas.width > 0 && canvas.height > 0,
      `the chart's canvas: ${JSON.stringify(canvas)}`);

  // Another row: the chart follows it.
  await selectRow(page, 'flow');
  await waitChart(page, 'the chart following the row of flow (12.75)', {allAre: 12.75});
});

// The tag's set field and button, shown only where writes are on and the tag is writable.
const SET_FIELD = 'input[data-field="set-value"]';
const SET_BUTTON = 'button[data-field="set-button"]';

// Clicks a tag's row (its name: the set field's clicks are the field's own).
async function selectRow(on, name) {
  const cell = await on.evaluateHandle(
      (n) => __consoleTest.row(n)?.querySelector('[data-field="name"]') ?? null, name);
  check(cell.asElement(), `no row of ${name} to click`);
  await cell.asElement().click();
}

// Writes from a page of its own, so that no token is kept from an earlier one: types the value
// in the tag's set field, gives the token in the page's dialog as a person would, and returns
// the outcome shown next to the row.
async function writeFromPage(name, value, given, {enter = false, base = plant.base} = {}) {
  const own = await openPage(base);
  try {
    const control = async (selector) => {
      await waitPage(
          own, `${selector} in the row of ${name}`, WAIT_MS,
          (n, s) => Boolean(__consoleTest.row(n)?.querySelector(s)?.checkVisibility()), name,
          selector);
      return (await own.evaluateHandle(
                  (n, s) => __consoleTest.row(n).querySelector(s), name, selector))
          .asElement();
    };
    const field = await control(SET_FIELD);
    await field.click({clickCount: 3});
    await field.type(String(value));
    await (await control(SET_BUTTON)).click();
    // The token is asked for once per tab, in a dialog of the page.
    await own.waitForSelector('input[type="password"]', {visible: true, timeout: WAIT_MS});
    await own.type('input[type="password"]', given);
    if (enter)
      await own.keyboard.press('Enter');
    else
      await own.click('[data-testid="token-ok"]');
    // Anything but the wait for the controller is the outcome.
    return await waitPage(own, `the outcome of writing ${value} to ${name}`, 90_000, (n) => {
      const outcome = __consoleTest.cell(n, 'outcome');
      return outcome && !outcome.startsWith('writing') ? outcome : false;
    }, name);
  } finally {
    await own.close();
  }
}

scenario('a write from the page lands with the token, and is refused without it', async () => {
  await setMemory(plant.sim, 'D100', 100);
  await waitValue(page, 'speed', 100);
  // Set fields for writable tags only.
  const fields = await page.evaluate(
      (selector) => Object.fromEntries(['speed', 'total'].map(
          (n) => [n, Boolean(__consoleTest.row(n)?.querySelector(selector)?.checkVisibility())])),
      SET_FIELD);
  same(fields, {speed: true, total: false}, 'set fields (speed writable, total not)');

  const refused = await writeFromPage('speed', 4321, wrongToken);
  check(refused.includes('not authorised'), `a write with a wrong token shows "${refused}"`);
  same(await memory(plant.sim, 'D100'), 'D100=100', 'the memory after a write with a wrong token');

  const done = await writeFromPage('speed', 4321, token);
  check(done === 'done', `a write with the token shows "${done}"`);
  same(await memory(plant.sim, 'D100'), 'D100=4321', 'the memory after a write with the token');
  await waitValue(page, 'speed', 4321);
});

scenario('Enter in the token dialog writes, as its Write button does', async () => {
  await setMemory(plant.sim, 'D100', 100);
  await waitValue(page, 'speed', 100);
  const done = await writeFromPage('speed', 4322, token, {enter: true});
  same(done, 'done', 'the outcome of a write with the token given by Enter');
  same(await memory(plant.sim, 'D100'), 'D100=4322', 'the memory after it');
});

scenario('writes through the API: only with the token, to a writable tag, in range', async () => {
  await setMemory(plant.sim, 'D100', 100);
  await setMemory(plant.sim, 'D140', 5);
  const bearer = `Bearer ${token}`;
  // A write that would land, but for the token.
  const unauthorised = [
    ['no Authorization', null],
    ['a wrong token', `Bearer ${wrongToken}`],
    ['the token and more', `Bearer ${token}x`],
    ['the first 8 characters of the token', `Bearer ${token.slice(0, 8)}`],
    ['the token as Basic', `Basic ${token}`],
    ['Bearer and nothing', 'Bearer '],
  ];
  const refusals = [
    ...unauthorised.map(([what, authorization]) => ({
                          what,
                          authorization,
                          name: 'speed',
                          body: '1',
                          status: 401,
                          result: 'failed: not authorised',
                        })),
    {what: 'an unknown tag', name: 'nothing', body: '1', status: 404},
    {
      what: 'a tag not writable',
      name: 'total',
      body: '1',
      status: 403,
      result: 'failed: not writable'
    },
    {what: 'a malformed payload', name: 'speed', body: 'twelve', status: 400},
    {what: 'an empty payload', name: 'speed', body: '', status: 400},
    {what: 'a value out of range', name: 'speed', body: '70000', status: 400},
    {what: 'two values for one', name: 'speed', body: '[1, 2]', status: 400},
  ];
  for (const c of refusals) {
    const answer =
        await post(plant.base, c.name, c.body, 'authorization' in c ? c.authorization : bearer);
    check(
        answer.status === c.status,
        `POST ${c.name} with ${c.what}: status ${answer.status}, not ${c.status}: ${answer.text}`);
    check(
        typeof answer.json?.result === 'string' && answer.json.result.startsWith('failed: '),
        `POST ${c.name} with ${c.what}: answered ${answer.text}`);
    if (c.result) same(answer.json.result, c.result, `POST ${c.name} with ${c.what}`);
    // Wrong tokens in a row hold the address's writes (429) after three: a right one between
    // them, to a tag not writable, ends each burst and writes nothing.
    if (c.status === 401) {
      const reset = await post(plant.base, 'total', '1', bearer);
      same(reset.status, 403, `POST total with the token after ${c.what}: status`);
    }
  }
  same(await memory(plant.sim, 'D100'), 'D100=100', 'D100 after the refused writes');
  same(
      await memory(plant.sim, 'D110', 2), 'D110=31072 D111=65534', 'D110 after the refused writes');
  same(await memory(plant.sim, 'D140'), 'D140=5', 'D140 after the refused writes');

  const writes = [
    {name: 'speed', body: '1234', memory: ['D100', 'D100=1234']},
    {name: 'pump east', body: '{"value": 77}', memory: ['D140', 'D140=77']},
  ];
  for (const w of writes) {
    const answer = await post(plant.base, w.name, w.body, bearer);
    check(
        answer.status === 200, `POST ${w.name} ${w.body}: status ${answer.status}: ${answer.text}`);
    same(answer.json, {result: 'done'}, `POST ${w.name} ${w.body}`);
    same(
        await memory(plant.sim, w.memory[0]), w.memory[1],
        `the memory after POST ${w.name} ${w.body}`);
  }
});

scenario('a tag whose reads fail shows bad quality with the reason, and good again', async () => {
  const answer = await plant.sim.command('pull');
  check(answer.includes('pulled'), `pull: answered "${answer}"`);
  try {
    // A read given up without any reply: the line as a whole does not answer, and every tag
    // says so at once.
    for (const name of ['speed', 'run']) {
      await waitCell(
          page, name, 'quality', {has: ['bad', 'line not answering']},
          `${name} bad with "line not answering"`, FAIL_WAIT_MS);
    }
    const {tags} = await getJson(plant.base, 'api/tags');
    const speed = tags.find((t) => t.name === 'speed');
    same(
        [speed.quality, speed.reason], ['bad', 'line not answering'],
        '/api/tags: speed while the cable is out');
    const line = await getJson(plant.base, 'api/line');
    check(line.failures['no reply'] > 0, `/api/line: failures ${JSON.stringify(line.failures)}`);
    same(line.state, 'not answering', '/api/line: state');
    check(typeof line.since === 'string' && !Number.isNaN(Date.parse(line.since)),
        `/api/line: since ${line.since}`);
    check(['no reply', 'line not answering'].includes(line.lastAbandoned?.reason),
        `/api/line: lastAbandoned.reason ${line.lastAbandoned?.reason}`);
    // The page's line box says it too, in the colour of a bad value.
    await waitPage(page, 'the line shown not answering', FAIL_WAIT_MS, () => {
      const state = document.querySelector('[data-field="state"]');
      return state !== null && state.textContent.startsWith('not answering since ') &&
          state.classList.contains('state-not-answering');
    });
  } finally {
    await plant.sim.command('plug');
  }
  for (const name of ['speed', 'run']) {
    await waitCell(page, name, 'quality', {has: ['good']}, `${name} good again`, FAIL_WAIT_MS);
  }
});

scenario('another name for the host, a body in chunks, a name with control characters: refused', async () => {
  const {port} = new URL(plant.base);
  // A page whose own name was made to point at 127.0.0.1 reads nothing; loopback's names do.
  for (const [host, status] of [
           ['rebound.example', 403], [`rebound.example:${port}`, 403], [`localhost:${port}`, 200],
           [`127.0.0.1:${port}`, 200], [`LocalHost:${port}`, 200]]) {
    const answer = await rawRequest(plant.base, {path: '/api/tags', headers: {Host: host}});
    same(answer.status, status, `GET /api/tags as ${host}`);
  }
  // A body sent in chunks would be read whole, past the length limit, before any check.
  const before = await memory(plant.sim, 'D100');
  const chunked = await rawRequest(plant.base, {
    method: 'POST',
    path: '/api/tags/speed',
    headers: {Authorization: `Bearer ${token}`, 'Content-Type': 'text/plain'},
    chunks: ['12', '34'],
  });
  same(chunked.status, 411, 'POST in chunks: status');
  same(await memory(plant.sim, 'D100'), before, 'the memory after it');
  // A name that would move the log's cursor and forge a line of its own.
  const forged = await post(
      plant.base, '\x1b[2K\x1b[1Gvantrel-gateway: web: set speed to 125 from 127.0.0.1: done',
      '125', 'Bearer wrong-token');
  same(forged.status, 401, 'POST with control characters in the name: status');
});

scenario('the gateway logs each write without the token, and both stop cleanly', async () => {
  await stopCleanly(plant.gateway);
  await stopCleanly(plant.sim);
  const log = plant.gateway.stderr;
  check(
      !log.includes(token) && !log.includes(token.slice(0, 12)),
      'the token is in the gateway\'s log');
  check(
      !/[\x00-\x09\x0b-\x1f\x7f]/.test(log),
      `a control character in the gateway's log: ${JSON.stringify(log.slice(-400))}`);
  const writes = log.split('\n').filter((l) => l.includes('set speed'));
  check(
      writes.some((l) => l.includes('done')),
      `no write of speed logged as done:\n${writes.join('\n')}`);
  check(
      writes.some((l) => l.includes('not authorised')),
      `no refused write of speed logged:\n${writes.join('\n')}`);
});

scenario('without --http-writes the page offers no writes and the API takes none', async () => {
  const quiet = await startPlant({writes: false});
  try {
    const own = await openPage(quiet.base);
    await waitValue(own, 'speed', SHOWN.speed);
    // The page shows the line object, which says whether writes are on.
    await waitPage(
        own, `the transport ${quiet.transport} in the page`, WAIT_MS,
        (t) => document.body.innerText.includes(t), quiet.transport);
    const inputs = await own.evaluate(
        () => [...document.querySelectorAll('tr[data-tag] input')]
                  .filter((i) => i.checkVisibility())
                  .length);
    same(inputs, 0, 'set fields with writes off');
    await own.close();
    same((await getJson(quiet.base, 'api/line')).writes, false, '/api/line: writes');
    const answer = await post(quiet.base, 'speed', '999', `Bearer ${token}`);
    check(answer.status === 403, `POST with writes off: status ${answer.status}: ${answer.text}`);
    same(answer.json?.result, 'failed: writes are off', 'POST with writes off');
    same(await memory(quiet.sim, 'D100'), `D100=${MEMORY.D100}`, 'the memory with writes off');
    await stopCleanly(quiet.gateway);
  } finally {
    await quiet.gateway.stop();
    await quiet.sim.stop();
  }
});

if (screenshot) {
  // A gateway of its own, serving Modbus too, with a couple of minutes of a moving speed: what
  // a person sees of a plant running, not of the faults above.
  scenario(`a picture of the page in ${screenshot}`, async () => {
    const shown = await startPlant({writes: true, listen: true});
    try {
      const own = await openPage(shown.base);
      await waitValue(own, 'speed', SHOWN.speed);
      await selectRow(own, 'speed');
      for (let i = 0; i <= 120; ++i) {
        const value = Math.round(1500 + 400 * Math.sin(i / 8) + 4 * i);
        const next = Date.now() + 1000;
        await setMemory(shown.sim, 'D100', value);
        await waitValue(own, 'speed', value);
        // The pace of a real plant, for the picture only.
        await new Promise((resolve) => setTimeout(resolve, Math.max(0, next - Date.now())));
      }
      fs.mkdirSync(path.dirname(screenshot), {recursive: true});
      await own.screenshot({path: screenshot, fullPage: true});
      await own.close();
    } finally {
      await shown.gateway.stop();
      await shown.sim.stop();
    }
  });
}

scenario('with --listen, /api/line names the Modbus server where it listens', async () => {
  const served = await startPlant({writes: false, listen: true});
  try {
    const line = await getJson(served.base, 'api/line');
    same(line.modbus?.listening, true, '/api/line: modbus.listening with --listen');
    same(
        line.modbus?.address, served.modbus, '/api/line: modbus.address with --listen 127.0.0.1:0');
    await stopCleanly(served.gateway);
  } finally {
    await served.gateway.stop();
    await served.sim.stop();
  }
});

scenario('over HTTPS the page shows the values, follows them and writes with the token', async () => {
  const secure = await startPlant({writes: true, https: true});
  try {
    check(secure.base.startsWith('https://127.0.0.1:'), `the console says it is on ${secure.base}`);
    const own = await openPage(secure.base);
    await waitValue(own, 'speed', SHOWN.speed);
    const done = await writeFromPage('speed', 4323, token, {base: secure.base});
    same(done, 'done', 'the outcome of a write over HTTPS');
    same(await memory(secure.sim, 'D100'), 'D100=4323', 'the memory after it');
    await waitValue(own, 'speed', 4323);  // through the event stream, over HTTPS
    await own.close();
    await stopCleanly(secure.gateway);
  } finally {
    await secure.gateway.stop();
    await secure.sim.stop();
  }
});

scenario('the page threw nothing and asked no other server', async () => {
  check(pageFaults.length === 0, [...new Set(pageFaults)].join('; '));
});

// ---- The run ----

async function cleanUp() {
  if (browser) {
    const child = browser.process();
    await Promise.race(
        [browser.close().catch(() => {}), new Promise((r) => setTimeout(r, 10_000))]);
    if (child && child.exitCode === null) child.kill('SIGKILL');
    browser = null;
  }
  await Promise.all([...running].map((p) => p.stop()));
  removeScratch();
}

function removeScratch() {
  try {
    fs.rmSync(scratch, {recursive: true, force: true, maxRetries: 5});
  } catch (error) {
    console.log(`console_test: ${scratch} stays: ${error.message}`);
  }
}

// Whatever ends the run, nothing started here outlives it.
process.on('exit', () => {
  for (const p of running) p.child.kill('SIGKILL');
  try {
    browser?.process()?.kill('SIGKILL');
  } catch {
    // gone already
  }
  removeScratch();
});
let interrupted = false;
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(signal, () => {
    interrupted = true;
    console.log(`console_test: ${signal}: stopping`);
    cleanUp().finally(() => process.exit(1));
  });
}

let passed = 0;
let failed = 0;
try {
  plant = await startPlant({writes: true});
  browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    args: [
      '--no-sandbox', '--disable-dev-shm-usage',
      `--ignore-certificate-errors-spki-list=${consoleKeyHash}`
    ],
    // In the scratch folder, so that the profile goes with it whatever the browser leaves.
    userDataDir: path.join(scratch, 'browser'),
    timeout: 60_000,
  });
  for (const {name, body} of scenarios) {
    if (interrupted) break;
    try {
      await body();
      ++passed;
      console.log(`ok - ${name}`);
    } catch (error) {
      if (interrupted) break;  // the programs were stopped under it
      ++failed;
      console.log(`not ok - ${name}\n    ${error.message.replace(/\n/g, '\n    ')}`);
    }
  }
} catch (error) {
  ++failed;
  console.log(`not ok - starting the simulator, the gateway and the browser\n    ${error.message}`);
} finally {
  await cleanUp();
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
