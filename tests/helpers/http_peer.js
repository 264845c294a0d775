// HTTP/1.1 peer for the HTTP client tests, on 127.0.0.1 and ephemeral ports.
// Prints "HTTP <port> RAW <port>" once both servers listen.
//
// HTTP server (node's own HTTP/1.1 with keep-alive):
//   /echo...      JSON of method, url, raw header list, body and the client's
//                 port (the same port on two requests = a reused connection)
//   /chunked      a chunked body in three writes and a repeated Set-Cookie
//   /status/N     an empty answer with status N
// RAW server: fixed response bytes per path, for what node would not send;
//   /silent       never answers
//   /big-header   one header field of 8000 bytes
//   /endless      a body without a length, 1 MiB at a time, until the client
//                 goes away (at most 96 MiB)
'use strict';
const http = require('http');
const net = require('net');

const server = http.createServer((req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const body = Buffer.concat(chunks);
    if (req.url.startsWith('/echo')) {
      const out = JSON.stringify({
        method: req.method, version: req.httpVersion, url: req.url, headers: req.rawHeaders,
        body: body.toString('latin1'), port: req.socket.remotePort,
      });
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(out);
    } else if (req.url === '/chunked') {
      res.setHeader('Set-Cookie', ['a=1', 'b=2']);
      res.writeHead(200);
      res.write('one,');
      setTimeout(() => { res.write('two,'); res.end('three'); }, 20);
    } else if (req.url.startsWith('/status/')) {
      res.writeHead(Number(req.url.slice(8)));
      res.end();
    } else {
      res.writeHead(404);
      res.end('not here');
    }
  });
});

const RAW = {
  '/no-reason': 'HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok',
  '/blank-reason': 'HTTP/1.1 200 \r\nContent-Length: 2\r\n\r\nok',
  '/padded': 'HTTP/1.1 203 Fine  Thanks\r\nX-Pad:   inner  \r\nX-Dup: a\r\nx-dup: b\r\nContent-Length: 2\r\n\r\nok',
  '/interim': 'HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\nHTTP/1.1 201 Created\r\nX-Final: 1\r\nContent-Length: 2\r\n\r\nok',
  '/cut': 'HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc',
  '/big-header': `HTTP/1.1 200 OK\r\nX-Big: ${'h'.repeat(8000)}\r\nContent-Length: 2\r\n\r\nok`,
};

function endless(sock) {
  const block = Buffer.alloc(1 << 20, 'z');
  let left = 96;
  sock.write('HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n');
  const pump = () => {
    while (left > 0 && !sock.destroyed) {
      left -= 1;
      if (!sock.write(block)) {
        sock.once('drain', pump);
        return;
      }
    }
    if (left === 0) sock.end();
  };
  pump();
}

const raw = net.createServer((sock) => {
  let head = '';
  sock.on('data', (d) => {
    head += d.toString('latin1');
    if (!head.includes('\r\n\r\n')) return;
    const path = head.split(' ')[1];
    if (path === '/silent') return;
    if (path === '/endless') {
      sock.removeAllListeners('data');
      endless(sock);
      return;
    }
    sock.end(RAW[path] || 'HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n');
  });
  sock.on('error', () => {});
});

server.listen(0, '127.0.0.1', () => {
  raw.listen(0, '127.0.0.1', () => {
    process.stdout.write(`HTTP ${server.address().port} RAW ${raw.address().port}\n`);
  });
});
