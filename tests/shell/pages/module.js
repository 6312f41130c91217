window.moduleRan = true;
export const answer = 42;
