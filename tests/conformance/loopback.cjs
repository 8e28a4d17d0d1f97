// Preloaded into the bridge (node --require): supergateway listens on every interface and has
// no option to choose one, so a listen() that names no host is bound to 127.0.0.1 here.
'use strict';
const net = require('node:net');

const listen = net.Server.prototype.listen;
net.Server.prototype.listen = function (...args) {
  if (typeof args[0] === 'number' || (typeof args[0] === 'string' && /^\d+$/.test(args[0]))) {
    const host = args[1];
    if (typeof host !== 'string') args.splice(1, 0, '127.0.0.1');
  }
  return listen.apply(this, args);
};
