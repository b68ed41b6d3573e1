// What the page can tell about a run before it starts, for a module without check(): the
// picture's size and the output file's name, from the options and the scene's words read as the
// reader reads them (comments nest and do not split a word, every word upper-cased, the last
// value wins). Options override the scene, as in the program.

// The words of a scene: separators are white space, '=', ',' and ';'; '(' and ')' stand alone.
export function sceneWords(text) {
  const words = [];
  let word = '';
  let depth = 0;
  for (const char of text) {
    if (depth > 0) {
      if (char === '{') depth++;
      else if (char === '}') depth--;
      continue;
    }
    if (char === '{') {
      depth = 1;
    } else if (' \t\n=,;'.includes(char)) {
      if (word) words.push(word);
      word = '';
    } else if (char === '(' || char === ')') {
      if (word) words.push(word);
      words.push(char);
      word = '';
    } else {
      word += char.toUpperCase();
    }
  }
  if (word) words.push(word);
  return words;
}

function numberPrefix(word) {
  const match = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?/.exec(word ?? '');
  return match ? Number(match[0]) : 0;
}

// { width, height, fileBytes, name }: the picture's size (640 × 480 unless the scene or the
// options say otherwise), the TGA file's size in bytes and the output's name ('' if none).
export function pictureFacts(sceneText, args) {
  let width = 640;
  let height = 480;
  let name = '';
  const words = sceneWords(sceneText);
  for (let i = 0; i < words.length; i++) {
    if (words[i] === 'X_RES') width = Math.trunc(numberPrefix(words[i + 1]));
    else if (words[i] === 'Y_RES') height = Math.trunc(numberPrefix(words[i + 1]));
    else if (words[i] === 'FILE_NAME') name = words[i + 1] ?? '';
  }
  for (let i = 0; i < args.length - 1; i++) {
    if (args[i] === '-xres') width = Math.trunc(numberPrefix(args[i + 1]));
    else if (args[i] === '-yres') height = Math.trunc(numberPrefix(args[i + 1]));
    else if (args[i] === '--output') name = args[i + 1];
  }
  return { width, height, fileBytes: 18 + 3 * Math.max(width, 0) * Math.max(height, 0),
           name: name.replace(/[\u0000-\u001f\u007f-\u009f]/g, '') };
}
