// The scene editor: CodeMirror 6 with a mode for the scene language (nested { } comments,
// statements, keys, numbers, names, parentheses matched), keyword completion from the language
// table, diagnostics underlined at their word, light and dark colours from the page's theme.
import { autocompletion, completionKeymap } from '@codemirror/autocomplete';
import { defaultKeymap, history, historyKeymap, indentWithTab } from '@codemirror/commands';
import {
  HighlightStyle, StreamLanguage, bracketMatching, indentUnit, syntaxHighlighting, syntaxTree,
} from '@codemirror/language';
import { lintGutter, setDiagnostics } from '@codemirror/lint';
import { highlightSelectionMatches, searchKeymap } from '@codemirror/search';
import { EditorState, Prec } from '@codemirror/state';
import {
  EditorView, drawSelection, highlightActiveLine, highlightActiveLineGutter, highlightSpecialChars,
  keymap, lineNumbers, tooltips,
} from '@codemirror/view';
import { tags } from '@lezer/highlight';

import { completions, keywords, statementNames } from './language.js';

const knownWords = keywords();
const numberPrefix = /^[+-]?(\d+\.?\d*|\.\d+)/;

// Tokens as the reader splits them: separators are white space, '=', ',' and ';'; '(' and ')'
// are words of their own; '{' opens a comment that nests and may span lines.
const sceneMode = {
  name: 'vantrel',
  startState: () => ({ depth: 0 }),
  copyState: (state) => ({ depth: state.depth }),
  token(stream, state) {
    if (state.depth === 0) {
      if (stream.eatSpace()) return null;
      const next = stream.next();
      if (next === '{') {
        state.depth = 1;
      } else if (next === '(' || next === ')') {
        return 'paren';
      } else if (next === '=' || next === ',' || next === ';') {
        return 'punctuation';
      } else {
        stream.eatWhile(/[^\s=,;(){]/);
        const word = stream.current().toUpperCase();
        if (statementNames.has(word)) return 'keyword';
        if (knownWords.has(word)) return 'propertyName';
        if (numberPrefix.test(word)) return 'number';
        return 'variableName';
      }
    }
    while (!stream.eol()) {
      const char = stream.next();
      if (char === '{') state.depth++;
      else if (char === '}' && --state.depth === 0) break;
    }
    return 'comment';
  },
  languageData: { commentTokens: { block: { open: '{', close: '}' } } },
};

export const sceneLanguage = StreamLanguage.define(sceneMode);

// Colours come from CSS variables, so that the page's light and dark themes apply.
const highlighting = HighlightStyle.define([
  { tag: tags.keyword, color: 'var(--syntax-keyword)', fontWeight: '600' },
  { tag: tags.propertyName, color: 'var(--syntax-key)' },
  { tag: tags.number, color: 'var(--syntax-number)' },
  { tag: tags.comment, color: 'var(--syntax-comment)', fontStyle: 'italic' },
  { tag: tags.variableName, color: 'var(--syntax-name)' },
  { tag: [tags.paren, tags.punctuation], color: 'var(--syntax-punctuation)' },
]);

const theme = EditorView.theme({
  '&': { color: 'var(--text)', backgroundColor: 'var(--editor-bg)' },
  '.cm-scroller': { fontFamily: 'var(--mono)', lineHeight: '1.5' },
  '.cm-content': { caretColor: 'var(--accent)' },
  '.cm-cursor, .cm-dropCursor': { borderLeftColor: 'var(--accent)' },
  '.cm-gutters': { backgroundColor: 'var(--gutter-bg)', color: 'var(--muted)', border: 'none' },
  '.cm-activeLine': { backgroundColor: 'var(--active-line)' },
  '.cm-activeLineGutter': { backgroundColor: 'var(--active-line)' },
  '&.cm-focused .cm-selectionBackground, .cm-selectionBackground, ::selection':
    { backgroundColor: 'var(--selection) !important' },
  '.cm-matchingBracket': { backgroundColor: 'var(--bracket-match)', outline: '1px solid var(--muted)' },
  '.cm-tooltip': { backgroundColor: 'var(--panel)', color: 'var(--text)', border: '1px solid var(--border)',
                   maxWidth: 'min(40rem, calc(100vw - 16px))', whiteSpace: 'pre-wrap' },
  '.cm-tooltip-autocomplete ul li[aria-selected]': { backgroundColor: 'var(--selection)', color: 'var(--text)' },
  '.cm-completionInfo': { maxWidth: 'min(24rem, calc(100vw - 16px))' },
  '.cm-diagnostic': { whiteSpace: 'pre-wrap', overflowWrap: 'anywhere' },
});

const completionOptions = completions();

// Words are completed outside comments.
function completeKeyword(context) {
  const word = context.matchBefore(/[A-Za-z_][A-Za-z0-9_]*/);
  if (!word || (word.from === word.to && !context.explicit)) return null;
  if (syntaxTree(context.state).resolveInner(context.pos, -1).name === 'comment') return null;
  return { from: word.from, options: completionOptions, validFor: /^[A-Za-z0-9_]*$/ };
}

// onChange(update) on every change of the text; onRender() for Ctrl+Enter (Cmd+Enter).
export function createEditor(parent, { doc = '', onChange, onRender, onCursor, label = 'Scene text' }) {
  const view = new EditorView({
    parent,
    state: EditorState.create({
      doc,
      extensions: [
        // Lines end at LF only: a CR stays in the text as the reader sees it (CR LF reads as LF,
        // a lone CR is part of a word), so the scene rendered is the scene typed or loaded.
        EditorState.lineSeparator.of('\n'),
        lineNumbers(),
        highlightActiveLineGutter(),
        highlightSpecialChars(),
        history(),
        drawSelection(),
        highlightActiveLine(),
        highlightSelectionMatches(),
        bracketMatching({ brackets: '(){}' }),
        indentUnit.of('  '),
        sceneLanguage,
        syntaxHighlighting(highlighting),
        autocompletion({ override: [completeKeyword], icons: false }),
        lintGutter(),
        // Tooltips live on the page's body, so that no pane's edge cuts a message off.
        tooltips({ parent: document.body }),
        Prec.highest(keymap.of([{ key: 'Mod-Enter', run: () => { onRender?.(); return true; } }])),
        keymap.of([...completionKeymap, ...defaultKeymap, ...historyKeymap, ...searchKeymap,
                   indentWithTab]),
        theme,
        EditorView.contentAttributes.of({ 'aria-label': label, spellcheck: 'false', tabindex: '0',
                                           autocapitalize: 'off', autocorrect: 'off' }),
        EditorView.updateListener.of((update) => {
          if (update.docChanged) onChange?.(update);
          if (update.selectionSet || update.docChanged) onCursor?.(update.state);
        }),
      ],
    }),
  });
  return view;
}

export function setText(view, text) {
  view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text },
                  selection: { anchor: 0 }, scrollIntoView: true });
}

export function revealPosition(view, position) {
  view.dispatch({ effects: EditorView.scrollIntoView(position, { y: 'center' }) });
}

export function showDiagnostics(view, diagnostics) {
  view.dispatch(setDiagnostics(view.state, diagnostics));
}
