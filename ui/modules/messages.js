// The native message client. Requests go out through window.ipc; every
// reply or event comes back through window.gx.recv, and each part of the
// page registers the events it answers in `handlers`.

export const handlers = Object.create(null);

export const gx = {
  seq: 0,
  waits: new Map(),

  // With { withNote: true } the promise gives { data, note }: the reply's
  // "note" is what the user should read beside a result.
  call(cmd, args, options) {
    const id = ++this.seq;
    const withNote = !!(options && options.withNote);
    return new Promise((resolve, reject) => {
      this.waits.set(id, { resolve, reject, withNote });
      try {
        window.ipc.postMessage(JSON.stringify(Object.assign({ id, cmd }, args, { id, cmd })));
      } catch (e) {
        this.waits.delete(id);
        reject(new Error('Something went wrong'));
      }
    });
  },

  recv(msg) {
    if (!msg || typeof msg !== 'object') return;
    if (msg.type === 'reply') {
      const wait = this.waits.get(msg.id);
      if (!wait) return;
      this.waits.delete(msg.id);
      if (msg.ok === true) {
        const note = typeof msg.note === 'string' ? msg.note : '';
        wait.resolve(wait.withNote ? { data: msg.data, note } : msg.data);
      } else {
        const text = typeof msg.error === 'string' && msg.error ? msg.error : 'Something went wrong';
        wait.reject(new Error(text));
      }
      return;
    }
    if (typeof msg.type === 'string' && handlers[msg.type]) handlers[msg.type](msg);
  },
};
window.gx = gx;
