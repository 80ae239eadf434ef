// Plain HTTP requests with any headers, including the ones a browser never lets a page set (Host),
// each on a connection of its own.
import { request } from 'node:http';

export function rawRequest(url, { method = 'GET', headers = {}, body = null } = {}) {
  return new Promise((resolve, reject) => {
    const target = new URL(url);
    // The path exactly as written: URL parsing would resolve "/./" and "/../" before sending.
    const path = url.slice(target.origin.length) || '/';
    const req = request({ host: target.hostname, port: target.port, path, method, headers, setHost: !('Host' in headers), agent: false }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => { text += chunk; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: text }));
    });
    req.on('error', reject);
    if (body !== null) req.write(body);
    req.end();
  });
}
