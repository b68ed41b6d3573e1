// The scene language in one table: its statements, the keys each takes, their values and
// defaults, and the error codes. The editor's keyword completion and highlighting and the
// reference panel are all made from it; a test compares its words with those the reader in
// src/scene/ accepts, so that the two cannot drift apart.

const position = { name: 'POS', also: ['LOC', 'POSITION', 'LOCATION'], value: 'vector', required: true,
                   meaning: 'the position' };

// Accepted by the five primitives, the pattern shapes, SKY, LAMP and DEFAULT.
export const surfaceKeys = [
  { name: 'AMB', value: 'colour', default: '(0.1 0.1 0.1)', meaning: 'ambient share of the diffuse colour; for a lamp, the colour of its light (white)' },
  { name: 'DIFF', value: 'colour', default: '(1 1 1)', meaning: 'diffuse colour' },
  { name: 'MIRROR', value: 'colour', default: '(0 0 0)', meaning: 'mirror reflection: colour and strength' },
  { name: 'TRANS', value: 'colour', default: '(0 0 0)', meaning: 'transparency: colour and strength' },
  { name: 'DENSITY', value: 'vector', default: '(0.01 0.01 0.01)', meaning: 'absorption per unit of path inside, for red, green, blue' },
  { name: 'SREFLECT', value: 'number ≥ 0', default: '10', meaning: 'highlight exponent (higher is tighter)' },
  { name: 'INDEX', value: 'number ≥ 0', default: '255', meaning: 'index of refraction; 0 is an error when the surface is traced as transparent' },
  { name: 'FUZZ', value: '0 to 1', default: '0', meaning: 'kept, unused' },
  { name: 'REFLECT', value: '0 to 1', default: '0', meaning: 'highlight strength' },
  { name: 'DITHER', value: 'integer 0 to 32767', default: '3', meaning: 'amplitude of the noise added to the colour' },
];

// Keys every primitive takes besides its own and the surface keys.
const primitiveKeys = [
  position,
  { name: 'PATTERN', value: 'name', meaning: 'take the colours from a pattern' },
  { name: 'REMOVE', value: 'name', meaning: 'cut holes where the pattern\'s shapes lie' },
  { name: 'XMULT', value: 'number ≥ 0', default: '1', meaning: 'divides the surface coordinates before tiling' },
  { name: 'YMULT', value: 'number ≥ 0', default: '1', meaning: 'divides the surface coordinates before tiling' },
  { name: 'NAME', value: 'name', meaning: 'the name INSTANCE_OF finds it by' },
];

const edges = [
  { name: 'V1', also: ['VECT1'], value: 'vector', required: true, meaning: 'first edge' },
  { name: 'V2', also: ['VECT2'], value: 'vector', required: true, meaning: 'second edge' },
];

// kind: 'setting' (a statement with a value or a block), 'object', 'group' (list words),
// 'shape' (inside PATTERN only). surface: whether the block takes the surface keys.
export const statements = [
  { name: 'FILE_NAME', kind: 'setting', value: 'file name', summary: 'the output file (upper-cased: out.tga writes OUT.TGA)' },
  { name: 'FOC_LENGTH', kind: 'setting', value: 'number ≥ 0', default: '50', summary: 'focal length; larger narrows the view' },
  { name: 'DEFAULT', kind: 'setting', surface: true, summary: 'settings and default surface keys for everything read after it',
    keys: [
      { name: 'NO_SHADOW', value: 'none', default: 'shadows on', meaning: 'no shadow rays: lamps are never blocked' },
      { name: 'NO_LAMP', value: 'none', meaning: 'accepted, no effect' },
      { name: 'THRESHOLD', value: 'number ≥ 0', default: '0.1', meaning: 'rays of lower weight are not traced' },
      { name: 'X_RES', value: 'integer 0 to 32767', default: '640', meaning: 'picture width in pixels' },
      { name: 'Y_RES', value: 'integer 0 to 32767', default: '480', meaning: 'picture height in pixels' },
      { name: 'ASPECT', value: 'number ≥ 0', default: '0.75', meaning: 'aspect ratio; larger narrows the view horizontally' },
    ] },
  { name: 'LAMP', kind: 'setting', surface: true, summary: 'a light of colour AMB falling off as DIST / distance',
    keys: [
      position,
      { name: 'RADIUS', value: 'number ≥ 0', required: true, meaning: 'no visible effect' },
      { name: 'DIST', value: 'number ≥ 0', required: true, meaning: 'the distance at which the light has its full strength' },
    ] },
  { name: 'OBSERVER', kind: 'setting', summary: 'the camera; a later observer replaces an earlier one',
    keys: [
      position,
      { name: 'LOOKAT', value: 'vector', required: true, meaning: 'the point looked at' },
      { name: 'UP', value: 'vector', default: '(0 1 0)', meaning: 'the picture\'s up direction' },
    ] },
  { name: 'SKY', kind: 'setting', surface: true, summary: 'the background: horizon to zenith (only DITHER of the surface keys matters)',
    keys: [
      { name: 'ZENITH', value: 'colour', default: '(0 0 0)', meaning: 'colour of vertical rays' },
      { name: 'HORIZON', also: ['HORIZ'], value: 'colour', default: '(0 0 0)', meaning: 'colour of horizontal rays' },
    ] },
  { name: 'PATTERN', kind: 'setting', summary: 'a tile of X_SIZE × Y_SIZE surface units with shapes on it, repeated without end',
    keys: [
      { name: 'NAME', value: 'name', required: true, meaning: 'the name objects use' },
      { name: 'X_SIZE', value: 'number', required: true, meaning: 'tile width' },
      { name: 'Y_SIZE', value: 'number', required: true, meaning: 'tile height' },
      { name: 'RECTANGLE', value: 'block', meaning: 'a shape: the open rectangle START_X < u < END_X, START_Y < v < END_Y' },
      { name: 'CIRCLE', value: 'block', meaning: 'a shape: the disc centred at (RADIUS, RADIUS)' },
      { name: 'POLYGON', value: 'block', meaning: 'a shape: three POINTs or more, even-odd rule' },
    ] },
  { name: 'RECTANGLE', kind: 'shape', surface: true, summary: 'the open rectangle a < u < c, b < v < d of the tile',
    keys: ['START_X', 'START_Y', 'END_X', 'END_Y'].map((name) => ({ name, value: 'number', required: true, meaning: 'a corner coordinate' })) },
  { name: 'CIRCLE', kind: 'shape', surface: true, summary: 'the disc centred at (r, r) of the tile, rim included',
    keys: [{ name: 'RADIUS', value: 'number', required: true, meaning: 'the radius r' }] },
  { name: 'POLYGON', kind: 'shape', surface: true, summary: 'three points or more, even-odd rule',
    keys: [{ name: 'POINT', value: '(x y)', required: true, meaning: 'a corner' }] },
  { name: 'FIRST_SCAN', kind: 'setting', value: 'number', obsolete: true, summary: 'obsolete: a warning, otherwise ignored' },
  { name: 'LAST_SCAN', kind: 'setting', value: 'number', obsolete: true, summary: 'obsolete: a warning, otherwise ignored' },
  { name: 'SPHERE', kind: 'object', surface: true, summary: 'a sphere around the position',
    keys: [...primitiveKeys, { name: 'RADIUS', value: 'number ≥ 0', required: true, meaning: 'the radius' }] },
  { name: 'PARALLELOGRAM', kind: 'object', surface: true, summary: 'position + u·V1 + v·V2, 0 ≤ u, v ≤ 1',
    keys: [...primitiveKeys, ...edges] },
  { name: 'TRIANGLE', kind: 'object', surface: true, summary: 'corners position, position + V1, position + V2',
    keys: [...primitiveKeys, ...edges] },
  { name: 'RING', kind: 'object', surface: true, summary: 'a flat annulus in the plane of V1 and V2 (made unit length)',
    keys: [...primitiveKeys, ...edges,
           { name: 'RAD_1', value: 'number ≥ 0', required: true, meaning: 'inner radius' },
           { name: 'RAD_2', value: 'number ≥ 0', required: true, meaning: 'outer radius' }] },
  { name: 'QUADRATIC', kind: 'object', surface: true, summary: 'A·x² + B·y² + C·z² = D around the position, clipped to a box, turned to DIR',
    keys: [...primitiveKeys,
           ...['A', 'B', 'C', 'D'].map((name) => ({ name, value: 'number', required: true, meaning: `the coefficient ${name}` })),
           ...['XMIN', 'YMIN', 'ZMIN'].map((name) => ({ name, value: 'number', default: '-10', meaning: 'the clipping box, relative to the position' })),
           ...['XMAX', 'YMAX', 'ZMAX'].map((name) => ({ name, value: 'number', default: '10', meaning: 'the clipping box, relative to the position' })),
           { name: 'DIR', value: 'vector', default: '(0 1 0)', meaning: 'the direction of the shape\'s y axis' }] },
  { name: 'INSTANCE_OF', kind: 'object', summary: 'a copy of a named definition, scaled about the origin, then moved',
    keys: [{ name: 'NAME', value: 'name', required: true, meaning: 'the definition copied' }, position,
           { name: 'SCALE', value: 'vector', default: '(1 1 1)', meaning: 'scale factors' }] },
  { name: 'BEGIN_BBOX', kind: 'group', summary: 'a group: rays look inside only when they hit its bounding box; up to 999 deep' },
  { name: 'END_BBOX', kind: 'group', summary: 'ends the open group' },
  { name: 'BEGIN_INSTANCES', kind: 'group', summary: 'definitions for INSTANCE_OF, not drawn themselves' },
  { name: 'END_INSTANCES', kind: 'group', summary: 'ends the definitions' },
  { name: 'NAME', kind: 'group', value: 'name', summary: 'names every later group of the same list (for INSTANCE_OF)' },
];

// class, codes, message, cause; from the program's own error list.
export const errors = [
  [2, '3, 5, 7, 9', 'too few parameters', '-xres, -yres, -aspect, -foclen is the last argument'],
  [15, '4, 6', 'parameter should be >= 0', 'the value of -xres / -yres is not an integer from 1 to 32767'],
  [15, '8', 'parameter should be >= 0', 'the value of -aspect or -foclen is out of range'],
  [22, '9', 'illegal command line option', 'an unknown argument'],
  [2, '10, 12', 'too few parameters', '--output or --antialias is the last argument'],
  [22, '11', 'illegal command line option', 'the path of --output does not end in .tga or .png'],
  [15, '13', 'parameter should be >= 0', 'the value of --antialias is not an integer from 1 to 8'],
  [10, '1', 'no observer defined', 'the scene has no OBSERVER'],
  [1, '2', 'illegal parameter', 'the observer looks at its own position, or UP is parallel to the view'],
  [14, '1501', 'illegal color_info value', 'a colour component, FUZZ or REFLECT outside 0 to 1'],
  [15, '1502', 'parameter should be >= 0', 'a negative number where none is allowed'],
  [18, '1504', 'left paren expected', 'a block, vector, colour or POINT that does not start with ('],
  [20, '1505', 'illegal vector structure', 'a vector whose fifth word is not )'],
  [21, '1506', 'illegal color triple', 'a colour whose fifth word is not )'],
  [1, '1507', 'illegal parameter', 'a number too large for single precision'],
  [3, '201', 'illegal object type', 'the outermost list holds no object'],
  [5, '205, 206', 'syntax error', 'END_INSTANCES or END_BBOX closes a list that holds no object'],
  [5, '207', 'syntax error', 'a word in a list that starts no statement'],
  [11, '209', 'undefined parameter', 'a key that DEFAULT does not have'],
  [1, '244, 245, 246', 'illegal parameter', 'X_RES, Y_RES or DITHER above 32767; FIRST_SCAN or LAST_SCAN beyond 32 bits'],
  [1, '247', 'illegal parameter', 'groups nested deeper than 999 levels'],
  [11, '211, 227, 219, 224, 230', 'undefined parameter', 'an unknown key in SPHERE, PARALLELOGRAM, TRIANGLE, RING, QUADRATIC'],
  [2, '212, 228, 220, 225, 231', 'too few parameters', 'a required key missing in SPHERE, PARALLELOGRAM, TRIANGLE, RING, QUADRATIC'],
  [11, '214, 216, 222', 'undefined parameter', 'an unknown key in LAMP, OBSERVER, SKY'],
  [6, '241', 'programmer confusion error', 'a LAMP without position, RADIUS or DIST'],
  [2, '217', 'too few parameters', 'an OBSERVER without position or LOOKAT'],
  [8, '1101', 'pattern not found', 'PATTERN or REMOVE names no pattern defined so far'],
  [11, '1102, 1104, 1107, 1109', 'undefined parameter', 'an unknown key in CIRCLE, RECTANGLE, POLYGON, PATTERN'],
  [2, '1103, 1105, 1108, 1110', 'too few parameters', 'a CIRCLE, RECTANGLE, POLYGON or PATTERN lacks what it needs'],
  [19, '1106', 'right paren expected', 'a POINT with more than two numbers'],
  [11, '1203', 'undefined parameter', 'an unknown key in INSTANCE_OF'],
  [2, '1204', 'too few parameters', 'an INSTANCE_OF without NAME or position'],
  [17, '1205', 'undefined name', 'no definition has that name'],
  [13, '603', 'an index of refraction is 0', 'a transparent surface with INDEX 0 is traced (found while tracing)'],
  [16, '1002', 'a pattern multiplier is 0', 'XMULT 0 or YMULT 0 on a patterned object, when hit (found while tracing)'],
  [3, '700, 701', 'illegal object type', 'surface coordinates on a degenerate shape (found while tracing)'],
  [7, '804', 'file error', 'the scene has no FILE_NAME, or the file cannot be created'],
  [7, '805', 'file error', 'a write failed'],
  [7, '806', 'file error', 'the scene cannot be read'],
  [7, '807', 'file error', 'a PNG (--output x.png) of no columns or rows'],
  [4, '803', 'malloc failure', 'memory ran out'],
].map(([errorClass, codes, message, cause]) => ({ errorClass, codes, message, cause }));

// Every key with the statements that take it (the surface keys under 'surface').
function keysOf(statement) {
  const own = statement.keys ?? [];
  return statement.surface ? [...own, ...surfaceKeys] : own;
}

// Every word the reader knows: statements, keys and their other spellings.
export function keywords() {
  const words = new Set();
  const add = (entry) => [entry.name, ...(entry.also ?? [])].forEach((word) => words.add(word));
  for (const statement of statements) {
    add(statement);
    keysOf(statement).forEach(add);
  }
  return words;
}

export const statementNames = new Set(statements.filter((s) => s.kind !== 'shape').map((s) => s.name));

// Completion entries: statements first, then keys, each once, with where it belongs.
export function completions() {
  const entries = new Map();
  for (const statement of statements) {
    const type = statement.kind === 'shape' ? 'type' : 'keyword';
    if (!entries.has(statement.name)) {
      entries.set(statement.name, { label: statement.name, type, detail: statement.kind,
                                    info: statement.summary, boost: 1 });
    }
  }
  for (const statement of statements) {
    for (const key of keysOf(statement)) {
      for (const word of [key.name, ...(key.also ?? [])]) {
        const info = `${word} ${key.value}${key.default ? `, default ${key.default}` : ''}: ${key.meaning}`;
        const found = entries.get(word);
        if (found) {
          if (found.type === 'property' && !found.detail.split(', ').includes(statement.name)) {
            found.detail += `, ${statement.name}`;
          }
          continue;
        }
        entries.set(word, { label: word, type: 'property', detail: statement.name, info });
      }
    }
  }
  return [...entries.values()];
}

export { keysOf };
