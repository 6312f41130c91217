// Runs one test scenario once the page is parsed and reports its result to the test.
function run(scenario) {
  const go = () =>
    scenario().then(
      (result) => launcher.invoke('report', result),
      (error) => launcher.invoke('report', { error: String((error && error.stack) || error) }),
    );
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', go);
  else go();
}

const settleText = (promise) =>
  promise.then(
    (value) => ({ resolved: value }),
    (error) => ({ rejected: error, type: typeof error }),
  );
