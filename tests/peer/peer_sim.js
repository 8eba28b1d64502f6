#!/usr/bin/env node
// The other installation of the peer protocol, for tests: pings, raw datagrams, a
// responder, and POST /pair. Node built-ins only. Every datagram and request goes to
// the JSON-lines log given by --log (standard error without).
//
//   node peer_sim.js ping --to 127.0.0.1:P [--id ID] [--raw-hex HEX] [--wait-ms 500]
//   node peer_sim.js respond --port P [--host 127.0.0.1] --id ID --name NAME --reply-port N
//        [--also-from 127.0.0.2] [--raw-hex HEX]
//   node peer_sim.js pair --to 127.0.0.1:P --body JSON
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
function respond(args, log) {
  const socket = dgram.createSocket('udp4');
  const reply = args['raw-hex'] !== undefined
    ? Buffer.from(args['raw-hex'], 'hex')
    : Buffer.from(JSON.stringify({ kind: 'corvila-here', device_id: args.id, device_name: args.name,
                                   port: Number(args['reply-port']) }));
  let second = null;
  const ready = () => process.stdout.write('ready\n');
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

module.exports = { ping, respond, pair };

if (require.main === module) {
  const args = parseArgs(process.argv.slice(2));
  const log = logger(args.log);
  const roles = { ping, respond, pair };
  const role = roles[args._[0]];
  if (!role) {
    process.stderr.write('roles: ping, respond, pair\n');
    process.exit(2);
  }
  role(args, log);
}
