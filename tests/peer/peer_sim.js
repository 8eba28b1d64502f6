#!/usr/bin/env node
// The other installation of the peer protocol, for tests: pings, raw datagrams, a
// responder, and POST /pair. Node built-ins only. Every datagram and request goes to
// the JSON-lines log given by --log (standard error without).
//
//   node peer_sim.js ping --to 127.0.0.1:P [--id ID] [--raw-hex HEX] [--wait-ms 500]
//   node peer_sim.js respond --port P [--host 127.0.0.1] --id ID --name NAME --reply-port N
//        [--also-from 127.0.0.2] [--raw-hex HEX]
//   node peer_sim.js pair --to 127.0.0.1:P --body JSON
//   node peer_sim.js serve --port P [--host 127.0.0.1] --token T [--tags JSON] [--mode M[,M...]]
//        [--id ID --name NAME --discovery-port U]   (also answers searches, with P)
//     The peer API over the machine's own paths; prints "listening <port>", then "ready".
//     Modes: html500, status418, status499, content403, content404, roots-bad, extra-fields,
//     redirect, dotdot-entry, slash-entry, self-loop, mkdir-elsewhere, silent, reset-content,
//     fail-content:<text> (content of paths containing the text answers 500).
'use strict';
const dgram = require('dgram');
const http = require('http');
const fs = require('fs');
const crypto = require('crypto');

function parseArgs(argv) {
  const args = { _: [] };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i].startsWith('--')) args[argv[i].slice(2)] = argv[++i];
    else args._.push(argv[i]);
  }
  return args;
}

function logger(path) {
  return (entry) => {
    const line = JSON.stringify({ at: Date.now(), ...entry }) + '\n';
    if (path) fs.appendFileSync(path, line);
    else process.stderr.write(line);
  };
}

function endpoint(text) {
  const i = text.lastIndexOf(':');
  return { host: text.slice(0, i), port: Number(text.slice(i + 1)) };
}

// Sends one ping (or the raw bytes) and prints every datagram that comes back within
// the wait, one JSON line each: {"from", "port", "text"}.
function ping(args, log) {
  const to = endpoint(args.to);
  const bytes = args['raw-hex'] !== undefined
    ? Buffer.from(args['raw-hex'], 'hex')
    : Buffer.from(JSON.stringify({ kind: 'corvila-discover', device_id: args.id || crypto.randomUUID() }));
  const socket = dgram.createSocket('udp4');
  socket.on('message', (msg, rinfo) => {
    log({ role: 'ping', got: msg.toString('utf8'), from: rinfo.address, port: rinfo.port });
    process.stdout.write(JSON.stringify({ from: rinfo.address, port: rinfo.port, text: msg.toString('utf8') }) + '\n');
  });
  socket.bind(0, () => {
    socket.setBroadcast(true);
    socket.send(bytes, to.port, to.host, (err) => {
      log({ role: 'ping', sent: bytes.toString('utf8'), to: args.to, error: err ? String(err) : undefined });
      setTimeout(() => socket.close(), Number(args['wait-ms'] || 500));
    });
  });
}

// Answers every well-formed ping with this installation's reply (or the raw bytes),
// also from a second address when asked. Prints "ready" once listening.
function respond(args, log, onReady) {
  const socket = dgram.createSocket('udp4');
  const reply = args['raw-hex'] !== undefined
    ? Buffer.from(args['raw-hex'], 'hex')
    : Buffer.from(JSON.stringify({ kind: 'corvila-here', device_id: args.id, device_name: args.name,
                                   port: Number(args['reply-port']) }));
  let second = null;
  const ready = onReady || (() => process.stdout.write('ready\n'));
  socket.on('message', (msg, rinfo) => {
    let ping = null;
    try { ping = JSON.parse(msg.toString('utf8')); } catch (e) { /* junk */ }
    log({ role: 'respond', got: msg.toString('utf8'), from: rinfo.address, port: rinfo.port });
    if (!ping || ping.kind !== 'corvila-discover') return;
    socket.send(reply, rinfo.port, rinfo.address);
    if (second) second.send(reply, rinfo.port, rinfo.address);
    log({ role: 'respond', sent: reply.toString('utf8'), to: rinfo.address, also: args['also-from'] });
  });
  socket.bind(Number(args.port), args.host || '0.0.0.0', () => {
    if (!args['also-from']) return ready();
    second = dgram.createSocket('udp4');
    second.bind(0, args['also-from'], ready);
  });
}

// POST /pair; prints {"status", "body"} once answered.
function pair(args, log) {
  const to = endpoint(args.to);
  const body = Buffer.from(args.body);
  const req = http.request({ host: to.host, port: to.port, method: 'POST', path: '/pair',
                             headers: { 'content-type': 'application/json', 'content-length': body.length } },
    (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        log({ role: 'pair', status: res.statusCode, body: text });
        process.stdout.write(JSON.stringify({ status: res.statusCode, body: text }) + '\n');
      });
    });
  req.on('error', (err) => {
    log({ role: 'pair', error: String(err) });
    process.stdout.write(JSON.stringify({ status: 0, error: String(err) }) + '\n');
  });
  log({ role: 'pair', sent: args.body, to: args.to });
  req.end(body);
}

const TYPES = { '.txt': 'text/plain', '.jpg': 'image/jpeg', '.png': 'image/png', '.html': 'text/html',
                '.svg': 'image/svg+xml', '.json': 'application/json' };

function entryOf(path, name) {
  const st = fs.statSync(path);
  return { name: name, path: path, is_dir: st.isDirectory(), size: st.isDirectory() ? 0 : st.size,
           created_at: st.birthtime.toISOString(), modified_at: st.mtime.toISOString() };
}

function listing(dir, dirsOnly) {
  const names = fs.readdirSync(dir).sort();
  const out = [];
  for (const name of names) {
    const p = dir.endsWith('/') ? dir + name : dir + '/' + name;
    const e = entryOf(p, name);
    if (!dirsOnly || e.is_dir) out.push(e);
  }
  return out;
}

// The peer API of a paired device. Bodies are hashed as they arrive; uploads go to disk.
function serve(args, log) {
  const modes = new Set((args.mode || '').split(',').filter((m) => m));
  const failContent = [...modes].filter((m) => m.startsWith('fail-content:')).map((m) => m.slice(13));
  const tags = JSON.parse(args.tags || '{}');
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://device');
    const query = Object.fromEntries(url.searchParams);
    const hash = crypto.createHash('sha256');
    let length = 0;
    let sink = null;
    const entry = { role: 'serve', method: req.method, path: url.pathname, query, raw_query: url.search,
                    authorization: req.headers.authorization || null,
                    content_type: req.headers['content-type'] || null };
    if (modes.has('silent')) { log({ ...entry, silent: true }); return; }
    const json = (status, value) => {
      const text = JSON.stringify(value);
      res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) });
      res.end(text);
    };
    const fail = (status, text, type) => {
      res.writeHead(status, { 'content-type': type || 'text/plain' });
      res.end(text);
    };
    const chunks = [];
    if (req.method === 'POST' && url.pathname === '/write' && req.headers.authorization === 'Bearer ' + args.token)
      sink = fs.createWriteStream(query.path);
    req.on('data', (c) => {
      hash.update(c);
      length += c.length;
      if (sink) { if (!sink.write(c)) { req.pause(); sink.once('drain', () => req.resume()); } }
      else chunks.push(c);
    });
    req.on('end', () => {
      const isJson = (req.headers['content-type'] || '').startsWith('application/json');
      log({ ...entry, body_length: length, body_sha256: hash.digest('hex'),
            body: isJson ? Buffer.concat(chunks).toString('utf8') : undefined });
      const finish = () => {
        try { answer(); } catch (e) { fail(404, JSON.stringify({ error: String(e.message) }), 'application/json'); }
      };
      if (sink) sink.end(finish); else finish();
    });
    const answer = () => {
      if (req.headers.authorization !== 'Bearer ' + args.token) return json(401, { error: 'bad token' });
      if (modes.has('html500')) return fail(500, '<html><body><h1>oops</h1></body></html>', 'text/html');
      if (modes.has('status418')) return fail(418, 'short and stout');
      if (modes.has('status499')) return fail(499, 'gone');
      if (modes.has('redirect')) {
        res.writeHead(302, { location: 'http://' + req.headers.host + '/elsewhere' });
        return res.end();
      }
      const body = chunks.length ? JSON.parse(Buffer.concat(chunks).toString('utf8')) : null;
      const p = query.path;
      switch (req.method + ' ' + url.pathname) {
        case 'GET /roots':
          if (modes.has('roots-bad')) return json(200, [1]);
          return json(200, [{ name: 'Sim', path: '/', total_bytes: 1000, available_bytes: 500 }]);
        case 'GET /home':
          return json(200, { path: process.env.HOME || '/', os: 'android' });
        case 'GET /list':
        case 'GET /children': {
          if (p === undefined) return json(400, { error: 'path is required' });
          if (modes.has('self-loop')) return json(200, [{ name: 'loop', path: p, is_dir: true, size: 0 }]);
          let list = listing(p, query.dirs_only === 'true');
          if (modes.has('extra-fields')) list = list.map((e) => ({ ...e, owner: 'ana', name: e.name }));
          if (modes.has('dotdot-entry')) list.push({ name: '..', path: p + '/..', is_dir: false, size: 1 });
          if (modes.has('slash-entry')) list.push({ name: 'a/b', path: p + '/a/b', is_dir: false, size: 1 });
          return json(200, list);
        }
        case 'GET /content': {
          if (modes.has('content403')) return json(403, { error: 'not yours' });
          if (modes.has('content404')) return json(404, { error: 'x' });
          if (failContent.some((t) => p.includes(t))) return json(500, { error: 'disk on fire' });
          const st = fs.statSync(p);
          const type = TYPES[require('path').extname(p).toLowerCase()] || 'application/octet-stream';
          if (modes.has('reset-content')) {
            res.writeHead(200, { 'content-type': type, 'content-length': st.size });
            res.write(Buffer.alloc(Math.min(st.size, 256 * 1024), 7), () => setTimeout(() => req.socket.destroy(), 50));
            return;
          }
          res.writeHead(200, { 'content-type': type, 'content-length': st.size });
          res.on('close', () => { if (!res.writableFinished) log({ role: 'serve', aborted: p }); });
          fs.createReadStream(p, { highWaterMark: 1 << 20 }).pipe(res);
          return;
        }
        case 'GET /tags':
          return json(200, tags[p] || []);
        case 'POST /tags':
          tags[body.path] = body.tags;
          return json(200, { saved: true });
        case 'POST /mkdir': {
          const name = modes.has('mkdir-elsewhere') ? 'elsewhere-' + body.name : body.name;
          const made = body.parent.endsWith('/') ? body.parent + name : body.parent + '/' + name;
          fs.mkdirSync(made, { recursive: true });
          return json(200, { ...entryOf(made, name), extra: 1 });
        }
        case 'POST /write':
          return json(200, { written: length });
        default:
          return json(404, { error: 'no such route' });
      }
    };
  });
  server.listen(Number(args.port || 0), args.host || '127.0.0.1', () => {
    const port = server.address().port;
    process.stdout.write('listening ' + port + '\n');
    if (args['discovery-port'] === undefined) return process.stdout.write('ready\n');
    // Broadcasts reach only a socket bound to every address.
    respond({ ...args, host: '0.0.0.0', port: args['discovery-port'], 'reply-port': port }, log);
  });
}

module.exports = { ping, respond, pair, serve };

if (require.main === module) {
  const args = parseArgs(process.argv.slice(2));
  const log = logger(args.log);
  const roles = { ping, respond, pair, serve };
  const role = roles[args._[0]];
  if (!role) {
    process.stderr.write('roles: ping, respond, pair, serve\n');
    process.exit(2);
  }
  role(args, log);
}
