// Diagnostics of a run as the editor shows them. The one seam: toEditorDiagnostics() turns the
// result of the module's check(sceneText, args), or of readConsole() below, into CodeMirror
// diagnostics. Both give { status, diagnostics: [{ severity: 'error' | 'warning', class, code,
// message, detail, line, column, length }] }, with the line 1-based and the column (1-based) and
// the length in bytes of the scene's UTF-8 text, as the program counts them; line 0 (or none)
// means the diagnostic is about no place in the scene (a command-line error).

const encoder = new TextEncoder();

function utf8Length(codePoint) {
  return codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
}

// The offset in the document `doc` (a CodeMirror Text) `bytes` UTF-8 bytes after `from`; a
// position inside a character's bytes goes to that character's end. Stops at the end.
function advanceBytes(doc, from, bytes) {
  let position = from;
  let left = bytes;
  while (left > 0 && position < doc.length) {
    const chunk = doc.sliceString(position, Math.min(doc.length, position + 4096));
    let index = 0;
    while (index < chunk.length && left > 0) {
      const codePoint = chunk.codePointAt(index);
      const width = codePoint > 0xffff ? 2 : 1;
      left -= utf8Length(codePoint);
      index += width;
    }
    position += index;
  }
  return Math.min(position, doc.length);
}

export function diagnosticText(diagnostic) {
  const { severity, code, message, detail } = diagnostic;
  if (severity === 'error') {
    return `Fatal error code ${code}: ${message}${detail ? `\n  ${detail}` : ''}`;
  }
  return `Warning: ${message}${detail ? ` (${detail})` : ''}`;
}

// The one place where check() results become CodeMirror diagnostics: lines and byte columns to
// offsets in the document; a diagnostic without a column marks its whole line; one past the
// last line (the end of the input) marks the end. Those about no place are left out.
export function toEditorDiagnostics(doc, result) {
  const found = [];
  for (const diagnostic of result?.diagnostics ?? []) {
    if (!(diagnostic.line >= 1)) continue;
    let from;
    let to;
    if (diagnostic.line > doc.lines) {
      from = to = doc.length;
    } else {
      const line = doc.line(diagnostic.line);
      if (diagnostic.column >= 1) {
        from = advanceBytes(doc, line.from, diagnostic.column - 1);
        to = advanceBytes(doc, from, Math.max(diagnostic.length ?? 0, 0));
      } else {
        from = line.from;
        to = line.to;
      }
    }
    found.push({ from, to, severity: diagnostic.severity === 'error' ? 'error' : 'warning',
                 source: diagnostic.code ? `code ${diagnostic.code}` : undefined,
                 message: diagnosticText(diagnostic) });
  }
  return found;
}

// ---- Diagnostics from a render's console, for a module without check() ----

const separator = '[\\s=,;(){}]';

function escapeRegExp(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// The last place on `lineText` where `word` stands as a whole word (any case): its start and
// length in characters, or null.
function lastWordOn(lineText, word) {
  const pattern = new RegExp(`(?<=^|${separator})${escapeRegExp(word)}(?=$|${separator})`, 'gi');
  let last = null;
  for (const match of lineText.matchAll(pattern)) last = { start: match.index, length: match[0].length };
  return last;
}

// A line, column and length in bytes for `word` searched on the lines in `order` (1-based).
function locate(lines, word, order) {
  for (const number of order) {
    const text = lines[number - 1];
    if (text === undefined) continue;
    const found = word && lastWordOn(text, word);
    if (found) {
      return {
        line: number,
        column: encoder.encode(text.slice(0, found.start)).length + 1,
        length: encoder.encode(text.slice(found.start, found.start + found.length)).length,
      };
    }
  }
  return null;
}

function range(from, to) {
  const numbers = [];
  if (from <= to) for (let n = from; n <= to; n++) numbers.push(n);
  else for (let n = from; n >= to; n--) numbers.push(n);
  return numbers;
}

// The errors and warnings a render's console reports, located in the scene's text: an error's
// detail line names the last word read and its line ("the last word read was "X", on line N"),
// and the reader had got to the line the console names ("Input line number M"), so the word is
// looked for on line N and then on to M; a warning's word (" (FIRST_SCAN)") on line M and then
// back. A diagnostic whose word is not found marks the line; one of the command line, nothing.
export function readConsole(consoleText, sceneText, status = null) {
  const lines = sceneText.split('\n').map((line) => line.replace(/\r$/, ''));
  const diagnostics = [];
  const pattern = /(?:Input line number (\d+)\n)?(?:\nFatal error code (\d+): ([^\n]*)(?:\n {2}([^\n]*))?|Warning: ([^\n]*)(?:\n \(([^\n]*)\))?)/g;
  for (const match of consoleText.matchAll(pattern)) {
    const [, inputLine, code, message, detail, warning, subject] = match;
    const reading = inputLine ? Number(inputLine) : 0;
    if (code) {
      const named = detail && /^the last word read was "(.*)", on line (\d+)$/.exec(detail);
      let place = null;
      if (named) {
        const line = Number(named[2]);
        place = locate(lines, named[1], range(line, Math.max(line, reading)));
        place ??= { line: reading || line, column: 0, length: 0 };
      } else if (reading) {
        place = { line: reading, column: 0, length: 0 };
      }
      diagnostics.push({ severity: 'error', class: null, code: Number(code), message,
                         detail: detail ?? '', line: place?.line ?? 0,
                         column: place?.column ?? 0, length: place?.length ?? 0 });
    } else if (warning !== undefined) {
      const place = reading ? locate(lines, subject, range(reading, Math.max(1, reading - 50))) : null;
      diagnostics.push({ severity: 'warning', class: null, code: null, message: warning,
                         detail: subject ?? '', line: place?.line ?? reading,
                         column: place?.column ?? 0, length: place?.length ?? 0 });
    }
  }
  return { status, diagnostics };
}
