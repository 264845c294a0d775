// A stand-in for the HTTPS services the connection calls (passcode service,
// passcode authentication, token service), on 127.0.0.1 and an ephemeral
// port.  Usage: node https_service.js <cert.pem> <key.pem> <routes.json>
// Prints "HTTPS <port>" once it listens.
//
// routes.json maps "METHOD /path" to a reply, or to a list of replies given
// in turn (the last one repeats):
//   {"status": 200, "reason": "OK", "headers": {"Name": "value" or [..]},
//    "body": "text"}
//   {"silent": true}     never answers
// A request without a route gets 404 "Not Found".
//
// Every request is printed, for the test to read line by line:
//   REQUEST <method> <url>
//   HEADER <name>: <value>        one per header line, as received
//   BODY <body in hex>
'use strict';
const fs = require('fs');
const https = require('https');

const [certFile, keyFile, routesFile] = process.argv.slice(2);
const routes = JSON.parse(fs.readFileSync(routesFile, 'utf8'));
const served = {};

function replyFor(route) {
  const replies = routes[route];
  if (replies === undefined) return { status: 404, reason: 'Not Found', body: '' };
  if (!Array.isArray(replies)) return replies;
  const n = served[route] || 0;
  served[route] = n + 1;
  return replies[Math.min(n, replies.length - 1)];
}

const server = https.createServer({ cert: fs.readFileSync(certFile), key: fs.readFileSync(keyFile) }, (req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const lines = [`REQUEST ${req.method} ${req.url}`];
    for (let i = 0; i < req.rawHeaders.length; i += 2) {
      lines.push(`HEADER ${req.rawHeaders[i]}: ${req.rawHeaders[i + 1]}`);
    }
    lines.push(`BODY ${Buffer.concat(chunks).toString('hex')}`);
    process.stdout.write(lines.join('\n') + '\n');

    const reply = replyFor(`${req.method} ${req.url}`);
    if (reply.silent) return;
    res.writeHead(reply.status, reply.reason || '', reply.headers || {});
    res.end(reply.body || '');
  });
});
server.on('tlsClientError', () => {});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`HTTPS ${server.address().port}\n`);
});
