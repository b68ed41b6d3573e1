// The page's state in a link: #z=<the state as JSON, deflated, in base64url>. Links made before
// (#scene=<UTF-8 text in base64url>&args=<words>) keep opening.

export const maxLinkLength = 64_000;

function toBase64Url(bytes) {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function fromBase64Url(text) {
  const binary = atob(text.replace(/-/g, '+').replace(/_/g, '/'));
  return Uint8Array.from(binary, (char) => char.charCodeAt(0));
}

async function through(stream, bytes) {
  const piped = new Blob([bytes]).stream().pipeThrough(stream);
  return new Uint8Array(await new Response(piped).arrayBuffer());
}

// The fragment (without '#') that holds `state` ({ scene, args, edges }).
export async function encodeState(state) {
  const json = JSON.stringify({ scene: state.scene, args: state.args ?? '', edges: state.edges ?? '1' });
  const packed = await through(new CompressionStream('deflate'), new TextEncoder().encode(json));
  return `z=${toBase64Url(packed)}`;
}

// The state a fragment holds, null when it holds none; throws when it holds one that cannot be
// read.
export async function decodeState(fragment) {
  const fields = new URLSearchParams(fragment.replace(/^#/, ''));
  if (fields.has('z')) {
    const bytes = await through(new DecompressionStream('deflate'), fromBase64Url(fields.get('z')));
    const value = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(bytes));
    if (typeof value?.scene !== 'string') throw new Error('no scene in the link');
    return { scene: value.scene, args: String(value.args ?? ''), edges: String(value.edges ?? '1') };
  }
  if (fields.has('scene')) {
    const scene = new TextDecoder('utf-8', { fatal: true }).decode(fromBase64Url(fields.get('scene')));
    return { scene, args: fields.get('args') ?? '', edges: fields.get('edges') ?? '1' };
  }
  return null;
}
