// The attributes of a field whose text is a password, a code or a search term
// rather than prose: the web view adds no capitals, corrections or spelling
// marks. Spread onto the input: <input {...plainText} />.
export const plainText = { autocapitalize: 'off', autocorrect: 'off', spellcheck: 'false' } as const;
