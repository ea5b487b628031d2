// An ES module: it runs only when served with a JavaScript type.
export const answer = 42;
globalThis.E2EModuleAnswer = answer;
