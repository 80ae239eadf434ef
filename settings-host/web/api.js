// The page's requests to the host. Every change is a small form sent with the page's token (the
// session cookie goes along by itself); the host's answer says what to show. While a change is on
// its way, live updates wait, so the page's own write is drawn once, from its answer.
const token = document.querySelector('meta[name="tidewatch-token"]').content;

let inFlight = 0;
let settled = [];

export class HostError extends Error {
  constructor(path, status, text) {
    super(`${path}: ${status} ${text}`.trim());
    this.status = status;
  }
}

export async function get(path) {
  const response = await fetch(path, { cache: 'no-store' });
  if (!response.ok) throw new HostError(path, response.status, await response.text());
  return response.json();
}

export async function post(path, fields = {}) {
  inFlight++;
  try {
    const response = await fetch(path, {
      method: 'POST',
      headers: { 'X-Tidewatch-Token': token, 'Content-Type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams(fields),
    });
    if (!response.ok) throw new HostError(path, response.status, await response.text());
    return await response.json();
  } finally {
    // Live updates go on in a later task: the caller draws the answer in this task's microtasks,
    // and a waiter let go now would run first and fetch the screen the answer is about to draw.
    setTimeout(() => {
      inFlight--;
      if (!inFlight) for (const resolve of settled.splice(0)) resolve();
    });
  }
}

// Resolves once no change is on its way.
export function quiet() {
  return inFlight ? new Promise((resolve) => settled.push(resolve)) : Promise.resolve();
}
